// The world store's records: worlds, versions, people, friends, groups,
// invites, hosting and the version commit's answer. They travel as JSON:
// read with keys matched without regard to case and unknown keys ignored (a
// value of the wrong type is a decoding failure), and written with the store's keys, leaving out
// the optional ones when empty. Times are Unix milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace worldsync {

// A person in a world, group or version.
struct Member {
  int64_t ID = 0;
  std::string Name;
  std::string UUID;  // game profile id
  bool Maker = false;
  std::string State;  // "here": in the hosted world now
  int64_t LastSeen = 0;

  bool operator==(const Member&) const = default;
};

struct VersionInfo {
  int64_t Version = 0;
  int64_t Parent = 0;  // the version it was saved on top of
  std::string Person;
  std::string PC;
  std::string Kind;
  std::string State;  // the store's verdict; "lost" when another save won
  int64_t PlaySecs = 0;
  int64_t ReceivedAt = 0;
  int Files = 0;
  int64_t Size = 0;
  int64_t Added = 0;
  std::vector<Member> Players;

  bool operator==(const VersionInfo&) const = default;
};

struct WorldInfo {
  std::string ID;
  std::string Name;
  int64_t Head = 0;  // newest version; 0 before the first save
  std::string CreatedBy;
  int64_t CreatedAt = 0;
  int64_t PlayedAt = 0;
  bool Shared = false;
  bool Mine = false;
  std::vector<Member> People;
  std::string Parent;  // the world this one was copied from
  std::string ParentName;
  int64_t ParentVersion = 0;
  int64_t ParentAt = 0;
  bool Creative = false;
  base::Json Pack;  // the world's mod set as last sent, passed on unparsed; null when none
  bool Backup = false;
  int64_t ThrownAt = 0;
  int64_t GoneAt = 0;
  std::vector<VersionInfo> Versions;  // only in the answer for one world

  bool operator==(const WorldInfo&) const = default;
};

struct Friend {
  int64_t ID = 0;
  std::string Name;  // the name shown
  std::string UUID;
  std::string Minecraft;  // the game name
  std::string State;      // "playing", "online", else away
  std::string World;      // what is being played
  std::string JoinWorld;  // a store world others can join
  std::string Server;
  int64_t LastSeen = 0;

  bool operator==(const Friend&) const = default;
};

// A person the store suggests as a friend; the friend's fields sit at the
// top level of the same object.
struct Suggestion : Friend {
  std::string Where;               // where the two met
  std::vector<std::string> Knows;  // friends in common
  bool Asked = false;

  bool operator==(const Suggestion&) const = default;
};

struct Friends {
  std::vector<Friend> Friends;
  std::vector<Friend> Asks;  // people who asked to be friends
  std::vector<Suggestion> Suggested;

  bool operator==(const worldsync::Friends&) const = default;
};

// The store's own meaning of Groups, All and Plays is passed on as it is.
struct Group {
  int64_t ID = 0;
  std::string Name;
  std::vector<Member> People;
  std::vector<int64_t> Groups;
  std::vector<int64_t> All;
  std::vector<std::string> Plays;

  bool operator==(const Group&) const = default;
};

// Who may play a world.
struct Invites {
  std::vector<int64_t> People;
  std::vector<int64_t> Groups;
  std::vector<int64_t> Out;  // left out although an invited group holds them

  bool operator==(const Invites&) const = default;
};

// Who hosts a shared world.
struct Host {
  std::string World;
  std::string Person;
  std::string PC;
  std::string Address;  // empty while the host's game is still opening
  int64_t Since = 0;
  int64_t BeatAt = 0;
  int64_t Base = 0;
  int64_t ExpiresAt = 0;

  bool operator==(const Host&) const = default;
};

struct ClaimResult {
  bool Claimed = false;
  std::string Claim;  // carried by heartbeats and the release
  int64_t Head = 0;
  std::optional<worldsync::Host> Host;  // the current host when the claim was not granted

  bool operator==(const ClaimResult&) const = default;
};

// Where a copy came from.
struct CopyOf {
  std::string World;
  int64_t Version = 0;
  int64_t At = 0;
  bool Creative = false;

  bool operator==(const CopyOf&) const = default;
};

// The store's answer to a version commit.
struct PushResult {
  std::string World;
  int64_t Version = 0;
  bool IsHead = false;
  std::string State;  // the store's verdict, passed on ("lost": another save won)
  int64_t Head = 0;
  bool Duplicate = false;
  std::string Decision;
  bool Released = false;

  bool operator==(const PushResult&) const = default;
};

// The store's world list: live worlds and thrown-away ones.
struct WorldList {
  std::vector<WorldInfo> Worlds;
  std::vector<WorldInfo> Thrown;
};

// The answer to a friend request.
struct FriendAsked {
  worldsync::Friend Friend;
  bool Friends = false;  // friends at once (else waiting for the other's yes)
};

base::Json ToJson(const Member& v);
base::Json ToJson(const VersionInfo& v);
base::Json ToJson(const WorldInfo& v);
base::Json ToJson(const Friend& v);
base::Json ToJson(const Suggestion& v);
base::Json ToJson(const Friends& v);
base::Json ToJson(const Group& v);
base::Json ToJson(const Invites& v);
base::Json ToJson(const Host& v);
base::Json ToJson(const ClaimResult& v);
base::Json ToJson(const CopyOf& v);
base::Json ToJson(const PushResult& v);

// Decoding: keys are matched without regard to case and unknown keys are
// ignored; a missing or null key reads as empty. Anything but an object, or
// a key of the wrong type ("claimed":"yes"), is a decoding failure.
base::Error FromJson(const base::Json& j, Member& v);
base::Error FromJson(const base::Json& j, VersionInfo& v);
base::Error FromJson(const base::Json& j, WorldInfo& v);
base::Error FromJson(const base::Json& j, Friend& v);
base::Error FromJson(const base::Json& j, Suggestion& v);
base::Error FromJson(const base::Json& j, Friends& v);
base::Error FromJson(const base::Json& j, Group& v);
base::Error FromJson(const base::Json& j, Invites& v);
base::Error FromJson(const base::Json& j, Host& v);
base::Error FromJson(const base::Json& j, ClaimResult& v);
base::Error FromJson(const base::Json& j, CopyOf& v);
base::Error FromJson(const base::Json& j, WorldList& v);
base::Error FromJson(const base::Json& j, FriendAsked& v);
base::Error FromJson(const base::Json& j, PushResult& v);

template <class T>
base::Result<T> FromJson(const base::Json& j) {
  T v;
  if (base::Error err = FromJson(j, v); !err.ok()) return base::Fail(err);
  return v;
}

template <class T>
base::Json ListToJson(const std::vector<T>& list) {
  base::Json out = base::Json::array();
  for (const auto& item : list) out.push_back(ToJson(item));
  return out;
}

}  // namespace worldsync
