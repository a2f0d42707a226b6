// The window's actions on their way to the hub: every one reaches the hub,
// and the buttons worth counting first record a "press" usage event with
// the button's name, whether the controller pressed it, and a few facts of
// the press.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "report/recorder.h"
#include "ui/actions.h"
#include "ui/ui.h"

namespace app {
class StoreSide;
}

namespace skerrow {

// The hub's operations behind the window's interface: the App's own, and
// its world side's where that is the store's (none: those do nothing).
class HubOps : public ui::Actions {
 public:
  explicit HubOps(app::App& hub);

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
  app::App& hub_;
  app::StoreSide* side_;  // null when the world side is not the store's
};

// The tracking layer: the window's Actions. Its operations run on the
// window loop's task (DismissNotice also on a notice's own task, and it
// records nothing).
class tracked : public ui::Actions {
 public:
  tracked(ui::Actions& hub, report::Recorder& r) : hub_(hub), r_(r) {}

  // The interface whose controller mode presses carry; set right after
  // the UI is made. Until then presses count as not the controller's.
  void SetUI(const ui::UI* u) { u_ = u; }

  // Records one "press": "button", "controller", then the fields given.
  void press(std::string_view button, const report::Fields& fields = {});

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
  ui::Actions& hub_;
  report::Recorder& r_;
  const ui::UI* u_ = nullptr;
};

}  // namespace skerrow
