#include "watch.h"

namespace hubwatch {
namespace {

using base::Json;

int64_t Ms(base::Time t) { return t == base::Time{} ? 0 : base::UnixMillis(t); }

Json Main(const app::MainWorld& m) {
  return {{"Name", m.Name}, {"ID", m.ID}, {"Folder", m.Folder}, {"Address", m.Address}};
}

}  // namespace

Json SnapshotJson(const app::Snapshot& s) {
  Json worlds = Json::array();
  for (const app::World& w : s.Worlds) {
    worlds.push_back({{"Folder", w.Folder},
                      {"Name", w.Name},
                      {"LastPlayed", Ms(w.LastPlayed)},
                      {"Icon", w.Icon != nullptr},
                      {"ID", w.ID},
                      {"Shared", w.Shared},
                      {"Mine", w.Mine},
                      {"Owner", w.Owner},
                      {"Host", w.Host}});
  }
  Json servers = Json::array();
  for (const app::Server& v : s.Servers) {
    servers.push_back(
        {{"Name", v.Name}, {"Address", v.Address}, {"Icon", v.Icon != nullptr}, {"Main", v.Main}});
  }
  Json backups = Json::array();
  for (const app::BackupWorld& b : s.Backups)
    backups.push_back({{"ID", b.ID},
                       {"Name", b.Name},
                       {"Status", b.Status},
                       {"StoreID", b.StoreID},
                       {"Folder", b.Folder},
                       {"Shared", b.Shared},
                       {"Host", b.Host},
                       {"Remote", b.Remote}});
  // The page's history by moment key, its copies by row id.
  Json moments = Json::array(), copies = Json::array();
  for (const app::Moment& m : s.Page.Moments) moments.push_back(app::Key(m));
  for (const app::BackupWorld& c : s.Page.Copies) copies.push_back(c.ID);
  const worldsync::Invites& in = s.Page.Invites;
  const Json invites = {{"People", in.People}, {"Groups", in.Groups}, {"Out", in.Out}};
  return {
      {"Screen", static_cast<int>(s.Screen)},
      {"Code", s.Code},
      {"CodeURL", s.CodeURL},
      {"Again", s.Again},
      {"LinkText", s.LinkText},
      {"SignInProblem", s.SignInProblem},
      {"Preparing", s.Preparing},
      {"FirstInstall", s.FirstInstall},
      {"PrepFraction", s.PrepFraction},
      {"Loading", s.Loading},
      {"PrepProblem", s.PrepProblem},
      {"Ready", s.Ready},
      {"Main", Main(s.Main)},
      {"Worlds", worlds},
      {"Servers", servers},
      {"Accounts", s.Accounts},
      {"Current", s.Current},
      {"PrismNames", s.PrismNames.get()},
      {"InPrism", s.InPrism},
      {"Playing", s.Playing},
      {"Starting", s.Starting},
      {"Host", s.Host},
      {"Saving", s.Saving},
      {"Notice", s.Notice},
      {"NoticeAt", Ms(s.NoticeAt)},
      {"AddServerProblem", s.AddServerProblem},
      {"Others", s.Others.size()},
      {"Friends", s.Friends.size()},
      {"Asks", s.Asks.size()},
      {"Suggested", s.Suggested.size()},
      {"Adding", s.Adding},
      {"DeckMode", s.DeckMode},
      {"Backups", backups},
      {"Restoring", s.Restoring},
      {"Copying", s.Copying},
      {"Page", s.Page.ID},
      {"PageMoments", moments},
      {"PageCopies", copies},
      {"PageInvites", invites},
      {"Groups", s.Groups.size()},
      {"NewGroup", s.NewGroup},
      {"Changed", s.Changed.size()},
      {"Friend", s.Friend.Name},
      {"NewCopy", s.NewCopy.Name},
      {"Rename", s.Rename.Name},
      {"NewWorld",
       {{"Name", s.NewWorld.Name},
        {"Mode", s.NewWorld.Mode},
        {"Link", s.NewWorld.Link},
        {"LinkProblem", s.NewWorld.LinkProblem}}},
      {"FormProblem", s.FormProblem},
      {"Sending", s.Sending},
      {"UUIDs", s.UUIDs.get()},
      {"Connected", s.Connected},
      {"ConnectProblem", s.ConnectProblem},
      {"Connecting", s.Connecting},
  };
}

Json Changed(const Json& before, const Json& now) {
  Json out = Json::object();
  for (const auto& [key, value] : now.items()) {
    auto it = before.find(key);
    if (it == before.end() || *it != value) out[key] = value;
  }
  return out;
}

}  // namespace hubwatch
