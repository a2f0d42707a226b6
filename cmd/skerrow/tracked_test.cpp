#include "tracked.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_actions.h"
#include "testing/fake_reporter.h"

namespace skerrow {
namespace {

// The recording hub; Connect answers true only for the key "good".
class Hub : public testkit::FakeActions {
 public:
  bool Connect(const std::string& link, const std::string& key) override {
    FakeActions::Connect(link, key);
    return key == "good";
  }
};

// Notes how many hub calls came before each event, so a press is seen to
// come first.
class Reports : public testkit::FakeReporter {
 public:
  explicit Reports(Hub& hub) : hub_(hub) {}
  void Event(std::string_view name, const report::Fields& fields) override {
    calls_before.push_back(hub_.lines().size());
    FakeReporter::Event(name, fields);
  }
  std::vector<size_t> calls_before;

 private:
  Hub& hub_;
};

struct Op {
  std::function<void(ui::Actions&)> call;
  std::string hub;                    // the hub's line for the call
  std::optional<std::string> button;  // none: forwarded, nothing recorded
  report::Fields own = report::Fields::object();
};

std::vector<Op> Operations() {
  app::BackupWorld own{.ID = "w1", .Shared = false};
  app::BackupWorld shared{.ID = "w2", .Shared = true};
  app::Moment now{.Now = true};
  app::Moment then{.At = base::FromUnixMillis(1766743200000), .Version = 3};
  worldsync::Friend ann;
  ann.ID = 7;
  ann.Name = "Ann";
  worldsync::Invites in;
  in.People = {1, 2};
  in.Groups = {3};
  app::What island;
  island.Label = "Island";
  using F = report::Fields;
  return {
      {[](ui::Actions& a) { a.AddAccount(); }, "AddAccount", "add_account"},
      {[](ui::Actions& a) { a.AddFriend("Bo"); }, "AddFriend Bo", std::nullopt},
      {[=](ui::Actions& a) { a.AnswerAsk(ann, true); }, "AnswerAsk 7 true", std::nullopt},
      {[=](ui::Actions& a) { a.BringBackCopy(own); }, "BringBackCopy w1", "bring_back_copy"},
      {[](ui::Actions& a) { a.BringBackRemote("r1", "Old"); }, "BringBackRemote r1 Old",
       std::nullopt},
      {[](ui::Actions& a) { a.CancelAddAccount(); }, "CancelAddAccount", std::nullopt},
      {[](ui::Actions& a) { a.CancelStart(); }, "CancelStart", "cancel"},
      {[](ui::Actions& a) { EXPECT_TRUE(a.Connect("link", "good")); }, "Connect link good",
       std::nullopt},
      {[](ui::Actions& a) { EXPECT_FALSE(a.Connect("link", "bad")); }, "Connect link bad",
       std::nullopt},
      {[](ui::Actions& a) { a.DismissNotice(); }, "DismissNotice", std::nullopt},
      {[](ui::Actions& a) { a.DropGroup(4); }, "DropGroup 4", std::nullopt},
      {[](ui::Actions& a) { a.GiveName("New"); }, "GiveName New", "rename"},
      {[=](ui::Actions& a) { a.JoinFriend(ann); }, "JoinFriend 7", "join_friend"},
      {[](ui::Actions& a) { a.MakeGroup("Kids"); }, "MakeGroup Kids", std::nullopt},
      // Into a group from none, out of one into none, between two.
      {[](ui::Actions& a) { a.Move(7, 0, 3); }, "Move 7 0 3", "move",
       F{{"group", false}, {"out", false}}},
      {[](ui::Actions& a) { a.Move(7, 3, 0); }, "Move 7 3 0", "move",
       F{{"group", true}, {"out", true}}},
      {[](ui::Actions& a) { a.Move(7, 3, 4); }, "Move 7 3 4", "move",
       F{{"group", true}, {"out", false}}},
      {[](ui::Actions& a) { a.NameFriend("Annie"); }, "NameFriend Annie", "name_friend"},
      {[](ui::Actions& a) { a.NotPrism(); }, "NotPrism", std::nullopt},
      {[=](ui::Actions& a) { a.OpenCopy(own, now); }, "OpenCopy w1 " + app::Key(now), "new_copy",
       F{{"now", true}, {"shared", false}}},
      {[=](ui::Actions& a) { a.OpenCopy(shared, then); }, "OpenCopy w2 " + app::Key(then),
       "new_copy", F{{"now", false}, {"shared", true}}},
      {[=](ui::Actions& a) { a.OpenFriend(ann); }, "OpenFriend 7", std::nullopt},
      {[=](ui::Actions& a) { a.OpenRename({.World = own, .Group = 0, .Name = "Old"}); },
       "OpenRename w1 0 Old", std::nullopt},
      {[](ui::Actions& a) { a.OpenWorld("w1"); }, "OpenWorld w1", "open_world"},
      {[=](ui::Actions& a) { a.Play(island); }, "Play Island", std::nullopt},
      {[=](ui::Actions& a) { a.PlayBackup(own); }, "PlayBackup w1", std::nullopt},
      {[](ui::Actions& a) { a.RemoveFriend(); }, "RemoveFriend", "remove_friend"},
      {[=](ui::Actions& a) { a.RetryInvites(own); }, "RetryInvites w1", std::nullopt},
      {[](ui::Actions& a) { a.RetrySignIn(); }, "RetrySignIn", "retry_signin"},
      {[=](ui::Actions& a) { a.SetInvites(shared, in); }, "SetInvites w2 2 1", "who_can_play"},
      {[](ui::Actions& a) { a.ShowScreen(app::ScreenWorlds); }, "ShowScreen 2", "show_worlds"},
      {[](ui::Actions& a) { a.ShowScreen(app::ScreenSignIn); }, "ShowScreen 1", "show_"},
      {[](ui::Actions& a) { a.ShowScreen(app::ScreenNewWorld); }, "ShowScreen 10", "show_"},
      {[=](ui::Actions& a) { a.StartCopy(shared, then, "Copy", "creative"); },
       "StartCopy w2 " + app::Key(then) + " Copy creative", "start_copy",
       F{{"now", false}, {"shared", true}, {"mode", "creative"}}},
      // Any link counts as a mod, also one the hub will refuse.
      {[](ui::Actions& a) { a.StartNewWorld("Sky", "survival", "", false); },
       "StartNewWorld Sky survival  false", "new_world",
       F{{"mode", "survival"}, {"mod", false}, {"more", false}}},
      {[](ui::Actions& a) { a.StartNewWorld("Sky", "hardcore", "not a link", true); },
       "StartNewWorld Sky hardcore not a link true", "new_world",
       F{{"mode", "hardcore"}, {"mod", true}, {"more", true}}},
      {[](ui::Actions& a) { a.SwitchAccount("Kid"); }, "SwitchAccount Kid", "switch_account"},
      {[=](ui::Actions& a) { a.ThrowAway(own); }, "ThrowAway w1", "throw_away"},
      {[](ui::Actions& a) { a.UsePrism("Kid"); }, "UsePrism Kid", std::nullopt},
  };
}

TEST(Tracked, EveryOperationReachesTheHubAndTheButtonsArePressesFirst) {
  enum Mode { kNoUI, kPointer, kController };
  for (Mode mode : {kNoUI, kPointer, kController}) {
    SCOPED_TRACE(mode == kNoUI ? "before the UI" : mode == kPointer ? "pointer" : "controller");
    Hub hub;
    Reports reports(hub);
    tracked t(hub, reports);
    std::unique_ptr<ui::UI> u;
    if (mode != kNoUI) {
      u = ui::New(&t);
      u->PadMode = mode == kController;
      t.SetUI(u.get());
    }
    const std::vector<Op> ops = Operations();
    std::vector<std::string> want_hub;
    size_t want_events = 0;
    for (const Op& op : ops) {
      SCOPED_TRACE(op.hub);
      const size_t before = reports.Events().size();
      op.call(t);
      want_hub.push_back(op.hub);
      const std::vector<testkit::FakeReporter::Recorded> events = reports.Events();
      if (!op.button) {
        EXPECT_EQ(events.size(), before);
        continue;
      }
      ASSERT_EQ(events.size(), before + 1);
      ++want_events;
      EXPECT_EQ(reports.calls_before.back(), want_hub.size() - 1);  // recorded before the call
      report::Fields want = {{"button", *op.button}, {"controller", mode == kController}};
      for (const auto& [k, v] : op.own.items()) want[k] = v;
      EXPECT_EQ(events.back().name, "press");
      EXPECT_EQ(events.back().fields, want);
    }
    EXPECT_EQ(hub.lines(), want_hub);
    EXPECT_EQ(reports.Events().size(), want_events);
  }
}

TEST(Tracked, PressKeepsTheFieldsInOrderAndLetsOwnOnesReplace) {
  Hub hub;
  testkit::FakeReporter reports;
  tracked t(hub, reports);
  t.press("x", {{"a", 1}, {"controller", true}});
  ASSERT_EQ(reports.Events().size(), 1u);
  EXPECT_EQ(reports.Events()[0].fields.dump(), R"({"button":"x","controller":true,"a":1})");
}

}  // namespace
}  // namespace skerrow
