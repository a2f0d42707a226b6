// Actions that record each call as one line, the operation's name and its
// arguments joined by spaces ("ShowScreen 2", "PlayBackup <world id>"), so
// screen tests read what the window asked of the hub. Calls may come from
// any task (DismissNotice has one of its own).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ui/actions.h"

namespace testkit {

class FakeActions : public ui::Actions {
 public:
  // The lines so far, and taking them (the list starts again empty).
  std::vector<std::string> lines();
  std::vector<std::string> Take();
  // Waits up to `d` until a line equal to `line` was recorded.
  bool Wait(const std::string& line, std::chrono::milliseconds d = std::chrono::seconds(5));
  // The records handed to SetInvites so far, in order (its line shows only
  // their sizes).
  std::vector<worldsync::Invites> invites();

  void AddAccount() override;
  void AddFriend(const std::string& name) override;
  void AnswerAsk(const worldsync::Friend& f, bool yes) override;
  void BringBackCopy(const app::BackupWorld& w) override;
  void BringBackRemote(const std::string& id, const std::string& name) override;
  void CancelAddAccount() override;
  void CancelStart() override;
  bool Connect(const std::string& link, const std::string& key) override;
  void DismissNotice() override;
  void DropGroup(int64_t group) override;
  void GiveName(const std::string& name) override;
  void JoinFriend(const worldsync::Friend& f) override;
  void MakeGroup(const std::string& name) override;
  void Move(int64_t person, int64_t from, int64_t to) override;
  void NameFriend(const std::string& name) override;
  void NotPrism() override;
  void OpenCopy(const app::BackupWorld& w, const app::Moment& m) override;
  void OpenFriend(const worldsync::Friend& f) override;
  void OpenRename(const app::Renaming& r) override;
  void OpenWorld(const std::string& id) override;
  void Play(const app::What& what) override;
  void PlayBackup(const app::BackupWorld& w) override;
  void RemoveFriend() override;
  void RetryInvites(const app::BackupWorld& w) override;
  void RetrySignIn() override;
  void SetInvites(const app::BackupWorld& w, const worldsync::Invites& in) override;
  void ShowScreen(app::Screen s) override;
  void StartCopy(const app::BackupWorld& w, const app::Moment& m, const std::string& name,
                 const std::string& mode) override;
  void StartNewWorld(const std::string& name, const std::string& mode, const std::string& link,
                     bool more) override;
  void SwitchAccount(const std::string& name) override;
  void ThrowAway(const app::BackupWorld& w) override;
  void UsePrism(const std::string& name) override;

 private:
  void Add(std::string line);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<worldsync::Invites> invites_;
};

}  // namespace testkit
