// A Prism Launcher data folder as the hub reads it: "accounts.json" with
// the keys the hub looks at, "prismlauncher.cfg", the launcher's log, and
// the fakeprism program as its launcher (fakeprism_main.cpp). Tests point
// the hub's Prism folders and program at it:
//
//   testkit::FakePrism prism(dir.Join("prism"));
//   prism.SetAccounts({{.name = "Alex", .exp = now + 10min}});
//   app::prismRoots = [&] { return std::vector<std::string>{prism.folder()}; };
//   std::string program = prism.Program({.java = jdk + "/bin/java", .unknown = 1});
//   app::findPrism = [=](const std::string&) { return std::vector{program}; };
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace testkit {

class FakePrism {
 public:
  struct Account {
    std::string name;  // empty: the profile has no name
    std::string uuid = "5b0c2f1e9d8a4b7c8e6f1a2b3c4d5e6f";
    std::string type = "MSA";                // "Offline" for an offline account
    std::string token = "prism-game-token";  // the game access token
    base::Time exp{};                        // when it runs out
    std::optional<bool> canPlay = true;      // none: no "entitlement"
  };

  // Makes the folder.
  explicit FakePrism(std::string folder);
  const std::string& folder() const { return folder_; }

  // Writes "accounts.json" holding these accounts.
  void SetAccounts(const std::vector<Account>& accounts) const;
  // Writes "accounts.json" as it is.
  void SetAccountsText(const std::string& text) const;
  // The JSON of one account as "accounts.json" holds it.
  static base::Json AccountJson(const Account& a);
  // Writes the launcher's log: in its "logs" folder, or directly in the
  // data folder as older versions did. Returns its path.
  std::string Log(const std::string& text, bool in_logs = true) const;

  // Writes "prismlauncher.cfg" with InstanceDir set to `instance_dir`
  // (relative to the folder or absolute), or without the key.
  void SetConfig(const std::optional<std::string>& instance_dir) const;
  // The instances folder as Prism Launcher reads it from its settings.
  std::string Instances() const;

  // How the fakeprism program behaves.
  struct Script {
    std::string java;           // the game's java (a FakeJavaHome's)
    int unknown = 0;            // the first starts that don't know the instance
    base::Json game = nullptr;  // the game's fakegame.json; none: not written
  };
  // Links bin/prismlauncher in the folder to the fakeprism program, scripted
  // so; returns the link's path. The test depends on the fakeprism target.
  std::string Program(const Script& script) const;
  // The program's runs so far, as it recorded them.
  std::vector<base::Json> Calls() const;

 private:
  std::string folder_;
};

}  // namespace testkit
