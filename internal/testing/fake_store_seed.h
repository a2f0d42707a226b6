// Worlds for a fake world store from a seed file, for runs that start with
// worlds already stored (the fakestore program's --seed):
//
//   {"worlds": [{"id": "own-1", "name": "Castle", "owner": "Alice",
//                "versions": ["castle-1", "castle-2"]}],
//    "joins":  [{"code": "HOME", "key": "k-home", "name": "Home",
//                "worlds": [{"id": "bk-1", "name": "Island", "versions": ["island"]}]}]}
//
// Each version is a world folder (relative paths are taken from the seed
// file's folder) whose files become blobs and whose file list becomes the
// version's, as a save would store them; the last is the head. "owner" is
// an account's name (none: the default account); "backup": true marks a
// world as a computer's backup. A join code's worlds are backups of the
// account its key signs in as, made when the store lacks it (a store with
// accounts checks every token).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "testing/fake_store.h"

namespace testkit {

base::Error SeedStore(FakeStore& store, std::string_view text, const std::string& dir);

}  // namespace testkit
