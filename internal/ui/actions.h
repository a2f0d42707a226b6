// What the window may ask of the hub, in one interface: the window calls
// these while it handles input or draws and ignores every result; what they
// change comes back in later snapshots.
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"
#include "worldstore/records.h"

namespace ui {

class Actions {
 public:
  virtual ~Actions() = default;
  virtual void AddAccount() = 0;
  virtual void AddFriend(const std::string& name) = 0;
  virtual void AnswerAsk(const worldsync::Friend& f, bool yes) = 0;
  virtual void BringBackCopy(const app::BackupWorld& w) = 0;
  virtual void BringBackRemote(const std::string& id, const std::string& name) = 0;
  virtual void CancelAddAccount() = 0;
  virtual void CancelStart() = 0;
  virtual bool Connect(const std::string& link, const std::string& key) = 0;
  virtual void DismissNotice() = 0;
  virtual void DropGroup(int64_t group) = 0;
  virtual void GiveName(const std::string& name) = 0;
  virtual void JoinFriend(const worldsync::Friend& f) = 0;
  virtual void MakeGroup(const std::string& name) = 0;
  virtual void Move(int64_t person, int64_t from, int64_t to) = 0;
  virtual void NameFriend(const std::string& name) = 0;
  virtual void NotPrism() = 0;
  virtual void OpenCopy(const app::BackupWorld& w, const app::Moment& m) = 0;
  virtual void OpenFriend(const worldsync::Friend& f) = 0;
  virtual void OpenRename(const app::Renaming& r) = 0;
  virtual void OpenWorld(const std::string& id) = 0;
  virtual void Play(const app::What& what) = 0;
  virtual void PlayBackup(const app::BackupWorld& w) = 0;
  virtual void RemoveFriend() = 0;
  virtual void RetryInvites(const app::BackupWorld& w) = 0;
  virtual void RetrySignIn() = 0;
  virtual void SetInvites(const app::BackupWorld& w, const worldsync::Invites& in) = 0;
  virtual void ShowScreen(app::Screen s) = 0;
  virtual void StartCopy(const app::BackupWorld& w, const app::Moment& m, const std::string& name,
                         const std::string& mode) = 0;
  virtual void StartNewWorld(const std::string& name, const std::string& mode,
                             const std::string& link, bool more) = 0;
  virtual void SwitchAccount(const std::string& name) = 0;
  virtual void ThrowAway(const app::BackupWorld& w) = 0;
  virtual void UsePrism(const std::string& name) = 0;
};

// Does nothing: the base of adapters that forward only what their side has.
class Ignore : public Actions {
 public:
  void AddAccount() override {}
  void AddFriend(const std::string&) override {}
  void AnswerAsk(const worldsync::Friend&, bool) override {}
  void BringBackCopy(const app::BackupWorld&) override {}
  void BringBackRemote(const std::string&, const std::string&) override {}
  void CancelAddAccount() override {}
  void CancelStart() override {}
  bool Connect(const std::string&, const std::string&) override { return false; }
  void DismissNotice() override {}
  void DropGroup(int64_t) override {}
  void GiveName(const std::string&) override {}
  void JoinFriend(const worldsync::Friend&) override {}
  void MakeGroup(const std::string&) override {}
  void Move(int64_t, int64_t, int64_t) override {}
  void NameFriend(const std::string&) override {}
  void NotPrism() override {}
  void OpenCopy(const app::BackupWorld&, const app::Moment&) override {}
  void OpenFriend(const worldsync::Friend&) override {}
  void OpenRename(const app::Renaming&) override {}
  void OpenWorld(const std::string&) override {}
  void Play(const app::What&) override {}
  void PlayBackup(const app::BackupWorld&) override {}
  void RemoveFriend() override {}
  void RetryInvites(const app::BackupWorld&) override {}
  void RetrySignIn() override {}
  void SetInvites(const app::BackupWorld&, const worldsync::Invites&) override {}
  void ShowScreen(app::Screen) override {}
  void StartCopy(const app::BackupWorld&, const app::Moment&, const std::string&,
                 const std::string&) override {}
  void StartNewWorld(const std::string&, const std::string&, const std::string&, bool) override {}
  void SwitchAccount(const std::string&) override {}
  void ThrowAway(const app::BackupWorld&) override {}
  void UsePrism(const std::string&) override {}
};

}  // namespace ui
