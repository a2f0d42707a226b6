// A Prism Launcher data folder as the hub reads it: "accounts.json" with
// the keys the hub looks at, and the launcher's log. Tests point the hub's
// Prism folders at it:
//
//   testkit::FakePrism prism(dir.Join("prism"));
//   prism.SetAccounts({{.name = "Alex", .exp = now + 10min}});
//   app::prismRoots = [&] { return std::vector<std::string>{prism.folder()}; };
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

 private:
  std::string folder_;
};

}  // namespace testkit
