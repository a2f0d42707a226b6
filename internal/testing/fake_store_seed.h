// Worlds for a fake world store from a seed file, for runs that start with
// worlds already stored (the fakestore program's --seed):
//
//   {"worlds": [{"id": "own-1", "name": "Castle", "owner": "Alice",
//                "versions": ["castle-1", "castle-2"], "people": ["Bob"]}],
//    "joins":  [{"code": "HOME", "key": "k-home", "name": "Home",
//                "worlds": [{"id": "bk-1", "name": "Island", "versions": ["island"]}]}],
//    "friends":  [["Alice", "Bob"]],
//    "asks":     [["Carol", "Alice"]],
//    "groups":   [{"owner": "Alice", "name": "Family", "people": ["Bob"], "groups": ["Kids"]}],
//    "presence": [{"name": "Bob", "state": "playing", "world": "own-1"}]}
//
// People are accounts by name: a world's "people" are invited to play it;
// "friends" are pairs of friends, "asks" friend requests (from, to),
// "groups" belong to their owner and hold people and the owner's groups
// seeded before them, by name; "presence" is what a person is doing now
// ("online" or "playing", with "world" and "server").
//
// Each version is a world folder (relative paths are taken from the seed
// file's folder) whose files become blobs and whose file list becomes the
// version's, as a save would store them; the last is the head. "owner" is
// an account's name (none: the default account). A join code's worlds
// belong to the account its key signs in as, made when the store lacks it
// (a store with accounts checks every token).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "testing/fake_store.h"

namespace testkit {

base::Error SeedStore(FakeStore& store, std::string_view text, const std::string& dir);

}  // namespace testkit
