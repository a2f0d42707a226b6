#include "tracked.h"

#include <utility>

#include "app/store_side.h"

namespace skerrow {

HubOps::HubOps(app::App& hub) : hub_(hub), side_(dynamic_cast<app::StoreSide*>(hub.World.get())) {}

void HubOps::AddAccount() { hub_.AddAccount(); }
void HubOps::AddFriend(const std::string& name) {
  if (side_) side_->AddFriend(name);
}
void HubOps::AnswerAsk(const worldsync::Friend& f, bool yes) {
  if (side_) side_->AnswerAsk(f, yes);
}
void HubOps::BringBackCopy(const app::BackupWorld& w) {
  if (side_) side_->BringBackCopy(w);
}
void HubOps::BringBackRemote(const std::string& id, const std::string& name) {
  if (side_) side_->BringBackRemote(id, name);
}
void HubOps::CancelAddAccount() { hub_.CancelAddAccount(); }
void HubOps::CancelStart() { hub_.CancelStart(); }
bool HubOps::Connect(const std::string& link, const std::string& key) {
  return side_ && side_->Connect(link, key);
}
void HubOps::DismissNotice() { hub_.DismissNotice(); }
void HubOps::DropGroup(int64_t group) {
  if (side_) side_->DropGroup(group);
}
void HubOps::GiveName(const std::string& name) {
  if (side_) side_->GiveName(name);
}
void HubOps::JoinFriend(const worldsync::Friend& f) {
  if (side_) side_->JoinFriend(f);
}
void HubOps::MakeGroup(const std::string& name) {
  if (side_) side_->MakeGroup(name);
}
void HubOps::Move(int64_t person, int64_t from, int64_t to) {
  if (side_) side_->Move(person, from, to);
}
void HubOps::NameFriend(const std::string& name) {
  if (side_) side_->NameFriend(name);
}
void HubOps::NotPrism() { hub_.NotPrism(); }
void HubOps::OpenCopy(const app::BackupWorld& w, const app::Moment& m) {
  if (side_) side_->OpenCopy(w, m);
}
void HubOps::OpenFriend(const worldsync::Friend& f) {
  if (side_) side_->OpenFriend(f);
}
void HubOps::OpenRename(const app::Renaming& r) {
  if (side_) side_->OpenRename(r);
}
void HubOps::OpenWorld(const std::string& id) {
  if (side_) side_->OpenWorld(id);
}
void HubOps::Play(const app::What& what) { hub_.Play(what); }
void HubOps::PlayBackup(const app::BackupWorld& w) {
  if (side_) side_->PlayBackup(w);
}
void HubOps::RemoveFriend() {
  if (side_) side_->RemoveFriend();
}
void HubOps::RetryInvites(const app::BackupWorld& w) {
  if (side_) side_->RetryInvites(w);
}
void HubOps::RetrySignIn() { hub_.RetrySignIn(); }
void HubOps::SetInvites(const app::BackupWorld& w, const worldsync::Invites& in) {
  if (side_) side_->SetInvites(w, in);
}
void HubOps::ShowScreen(app::Screen s) { hub_.ShowScreen(s); }
void HubOps::StartCopy(const app::BackupWorld& w, const app::Moment& m, const std::string& name,
                       const std::string& mode) {
  if (side_) side_->StartCopy(w, m, name, mode);
}
void HubOps::StartNewWorld(const std::string& name, const std::string& mode,
                           const std::string& link, bool more) {
  hub_.StartNewWorld(name, mode, link, more);
}
void HubOps::SwitchAccount(const std::string& name) { hub_.SwitchAccount(name); }
void HubOps::ThrowAway(const app::BackupWorld& w) {
  if (side_) side_->ThrowAway(w);
}
void HubOps::UsePrism(const std::string& name) { hub_.UsePrism(name); }

void tracked::press(std::string_view button, const report::Fields& fields) {
  report::Fields all = {{"button", std::string(button)},
                        {"controller", u_ != nullptr && u_->PadMode}};
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) all[key] = value;
  }
  r_.Event("press", all);
}

// Tracked: the press first, then the hub, whatever the hub then does.

void tracked::AddAccount() {
  press("add_account");
  hub_.AddAccount();
}
void tracked::BringBackCopy(const app::BackupWorld& w) {
  press("bring_back_copy");
  hub_.BringBackCopy(w);
}
void tracked::CancelStart() {
  press("cancel");
  hub_.CancelStart();
}
void tracked::GiveName(const std::string& name) {
  press("rename");
  hub_.GiveName(name);
}
void tracked::JoinFriend(const worldsync::Friend& f) {
  press("join_friend");
  hub_.JoinFriend(f);
}
void tracked::Move(int64_t person, int64_t from, int64_t to) {
  press("move", {{"group", from != 0}, {"out", to == 0}});
  hub_.Move(person, from, to);
}
void tracked::NameFriend(const std::string& name) {
  press("name_friend");
  hub_.NameFriend(name);
}
void tracked::OpenCopy(const app::BackupWorld& w, const app::Moment& m) {
  press("new_copy", {{"now", m.Now}, {"shared", w.Shared}});
  hub_.OpenCopy(w, m);
}
void tracked::OpenWorld(const std::string& id) {
  press("open_world");
  hub_.OpenWorld(id);
}
void tracked::RemoveFriend() {
  press("remove_friend");
  hub_.RemoveFriend();
}
void tracked::RetrySignIn() {
  press("retry_signin");
  hub_.RetrySignIn();
}
void tracked::SetInvites(const app::BackupWorld& w, const worldsync::Invites& in) {
  press("who_can_play");
  hub_.SetInvites(w, in);
}
void tracked::ShowScreen(app::Screen s) {
  // Only the worlds screen has a label.
  press(s == app::ScreenWorlds ? "show_worlds" : "show_");
  hub_.ShowScreen(s);
}
void tracked::StartCopy(const app::BackupWorld& w, const app::Moment& m, const std::string& name,
                        const std::string& mode) {
  press("start_copy", {{"now", m.Now}, {"shared", w.Shared}, {"mode", mode}});
  hub_.StartCopy(w, m, name, mode);
}
void tracked::StartNewWorld(const std::string& name, const std::string& mode,
                            const std::string& link, bool more) {
  press("new_world", {{"mode", mode}, {"mod", !link.empty()}, {"more", more}});
  hub_.StartNewWorld(name, mode, link, more);
}
void tracked::SwitchAccount(const std::string& name) {
  press("switch_account");
  hub_.SwitchAccount(name);
}
void tracked::ThrowAway(const app::BackupWorld& w) {
  press("throw_away");
  hub_.ThrowAway(w);
}

// Forwarded as they are.

void tracked::AddFriend(const std::string& name) { hub_.AddFriend(name); }
void tracked::AnswerAsk(const worldsync::Friend& f, bool yes) { hub_.AnswerAsk(f, yes); }
void tracked::BringBackRemote(const std::string& id, const std::string& name) {
  hub_.BringBackRemote(id, name);
}
void tracked::CancelAddAccount() { hub_.CancelAddAccount(); }
bool tracked::Connect(const std::string& link, const std::string& key) {
  return hub_.Connect(link, key);
}
void tracked::DismissNotice() { hub_.DismissNotice(); }
void tracked::DropGroup(int64_t group) { hub_.DropGroup(group); }
void tracked::MakeGroup(const std::string& name) { hub_.MakeGroup(name); }
void tracked::NotPrism() { hub_.NotPrism(); }
void tracked::OpenFriend(const worldsync::Friend& f) { hub_.OpenFriend(f); }
void tracked::OpenRename(const app::Renaming& r) { hub_.OpenRename(r); }
void tracked::Play(const app::What& what) { hub_.Play(what); }
void tracked::PlayBackup(const app::BackupWorld& w) { hub_.PlayBackup(w); }
void tracked::RetryInvites(const app::BackupWorld& w) { hub_.RetryInvites(w); }
void tracked::UsePrism(const std::string& name) { hub_.UsePrism(name); }

}  // namespace skerrow
