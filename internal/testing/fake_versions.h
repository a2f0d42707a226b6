// The fake world store's version routes, for tests of saving and fetching:
//
//   POST /v1/folders/<id>/missing          {"sha256": [...]} -> {"missing": [...]}
//   POST /v1/folders/<id>/versions?base=.. the manifest -> the commit's answer
//   GET  /v1/folders/<id>/versions/<n|head> the version record with "manifest"
//   PUT  /v1/folders/<id>/pack             the world's mods file, kept as "pack"
//
// A commit answers 409 "missing" with the hashes it lacks, so a blob dropped
// between the missing ask and the commit shows the real answer. The first
// commit of an unknown world makes it (owned by the caller). A commit on an
// old base is kept as a version with the state "lost" and leaves the head
// where it was; one equal to the head on the head is a duplicate. A first
// commit with "copyOf" makes the world a copy of that one (its parent,
// parentName, parentVersion, parentAt and creative).
//
//   testkit::FakeStore store;
//   testkit::FakeVersions versions(store);
//   versions.BeforeNextCommit([](auto& s) { s.blobs.erase(sha); });
#pragma once

#include <functional>
#include <memory>

#include "testing/fake_store.h"

namespace testkit {

class FakeVersions {
 public:
  // Adds the routes to the store (before or after Start).
  explicit FakeVersions(FakeStore& store);

  // Runs once, under the store's mutex, before the next commit is checked.
  void BeforeNextCommit(std::function<void(FakeStore::State&)> fn);
  // The world's next commit comes back "lost": just before it, another
  // computer's save of the head's files (of the commit's, without a head)
  // becomes the head.
  void LoseNext(const std::string& world);

  struct Hooks;

 private:
  FakeStore& store_;
  std::shared_ptr<Hooks> hooks_;
};

}  // namespace testkit
