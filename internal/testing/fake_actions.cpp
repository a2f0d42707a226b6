#include "testing/fake_actions.h"

namespace testkit {

namespace {

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string B(bool v) { return v ? "true" : "false"; }
std::string N(int64_t v) { return std::to_string(v); }

}  // namespace

void FakeActions::Add(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  cv_.notify_all();
}

std::vector<std::string> FakeActions::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> FakeActions::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(lines_, {});
}

std::vector<worldsync::Invites> FakeActions::invites() {
  std::lock_guard lock(mu_);
  return invites_;
}

bool FakeActions::Wait(const std::string& line, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] {
    for (const std::string& l : lines_) {
      if (l == line) return true;
    }
    return false;
  });
}

void FakeActions::AddAccount() { Add("AddAccount"); }
void FakeActions::AddFriend(const std::string& name) { Add(Join({"AddFriend", name})); }
void FakeActions::AnswerAsk(const worldsync::Friend& f, bool yes) {
  Add(Join({"AnswerAsk", N(f.ID), B(yes)}));
}
void FakeActions::BringBackCopy(const app::BackupWorld& w) { Add(Join({"BringBackCopy", w.ID})); }
void FakeActions::BringBackRemote(const std::string& id, const std::string& name) {
  Add(Join({"BringBackRemote", id, name}));
}
void FakeActions::CancelAddAccount() { Add("CancelAddAccount"); }
void FakeActions::CancelStart() { Add("CancelStart"); }
bool FakeActions::Connect(const std::string& link, const std::string& key) {
  Add(Join({"Connect", link, key}));
  return true;
}
void FakeActions::DismissNotice() { Add("DismissNotice"); }
void FakeActions::DropGroup(int64_t group) { Add(Join({"DropGroup", N(group)})); }
void FakeActions::GiveName(const std::string& name) { Add(Join({"GiveName", name})); }
void FakeActions::JoinFriend(const worldsync::Friend& f) { Add(Join({"JoinFriend", N(f.ID)})); }
void FakeActions::MakeGroup(const std::string& name) { Add(Join({"MakeGroup", name})); }
void FakeActions::Move(int64_t person, int64_t from, int64_t to) {
  Add(Join({"Move", N(person), N(from), N(to)}));
}
void FakeActions::NameFriend(const std::string& name) { Add(Join({"NameFriend", name})); }
void FakeActions::NotPrism() { Add("NotPrism"); }
void FakeActions::OpenCopy(const app::BackupWorld& w, const app::Moment& m) {
  Add(Join({"OpenCopy", w.ID, app::Key(m)}));
}
void FakeActions::OpenFriend(const worldsync::Friend& f) { Add(Join({"OpenFriend", N(f.ID)})); }
void FakeActions::OpenRename(const app::Renaming& r) {
  Add(Join({"OpenRename", r.World.ID, N(r.Group), r.Name}));
}
void FakeActions::OpenWorld(const std::string& id) { Add(Join({"OpenWorld", id})); }
void FakeActions::Play(const app::What& what) { Add(Join({"Play", what.Label})); }
void FakeActions::PlayBackup(const app::BackupWorld& w) { Add(Join({"PlayBackup", w.ID})); }
void FakeActions::RemoveFriend() { Add("RemoveFriend"); }
void FakeActions::RetryInvites(const app::BackupWorld& w) { Add(Join({"RetryInvites", w.ID})); }
void FakeActions::RetrySignIn() { Add("RetrySignIn"); }
void FakeActions::SetInvites(const app::BackupWorld& w, const worldsync::Invites& in) {
  {
    std::lock_guard lock(mu_);
    invites_.push_back(in);
  }
  Add(Join({"SetInvites", w.ID, N(static_cast<int64_t>(in.People.size())),
            N(static_cast<int64_t>(in.Groups.size()))}));
}
void FakeActions::ShowScreen(app::Screen s) { Add(Join({"ShowScreen", N(s)})); }
void FakeActions::StartCopy(const app::BackupWorld& w, const app::Moment& m,
                            const std::string& name, const std::string& mode) {
  Add(Join({"StartCopy", w.ID, app::Key(m), name, mode}));
}
void FakeActions::StartNewWorld(const std::string& name, const std::string& mode,
                                const std::string& link, bool more) {
  Add(Join({"StartNewWorld", name, mode, link, B(more)}));
}
void FakeActions::SwitchAccount(const std::string& name) { Add(Join({"SwitchAccount", name})); }
void FakeActions::ThrowAway(const app::BackupWorld& w) { Add(Join({"ThrowAway", w.ID})); }
void FakeActions::UsePrism(const std::string& name) { Add(Join({"UsePrism", name})); }

}  // namespace testkit
