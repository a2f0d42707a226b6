// A fake identity, a fake clock and a data folder for the sign-in's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "msa/msa.h"
#include "msa/msa_internal.h"
#include "testing/fake_clock.h"
#include "testing/fake_identity.h"
#include "testing/temp_dir.h"

namespace msa {

using Step = testkit::FakeIdentity::Step;
using Reply = testkit::FakeIdentity::Reply;
using testkit::FakeIdentity;
using namespace std::chrono_literals;

// A made-up client identifier.
inline constexpr const char* kClient = "9f8e7d6c5b4a3921";
// The default profile's id as stored.
inline constexpr const char* kUUID = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// One fresh set of fakes; tables make one per case.
struct Rig {
  Rig() {
    EXPECT_TRUE(id.Start().ok());
    services.Login = id.login();
    services.UserAuth = id.user_auth();
    services.XSTS = id.xsts();
    services.Game = id.game();
  }

  // The account file's text; empty when there is none.
  std::string FileText() const { return base::ReadStateFile(path); }
  void PutFile(const std::string& text) const { tmp.Put("portablemc_msa.json", text); }

  testkit::FakeIdentity id;
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock);
  testkit::TempDir tmp;
  std::string path = tmp.Join("portablemc_msa.json");
  Services services;
};

}  // namespace msa
