#include "testing/fake_prism.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/file.h"

namespace testkit {

FakePrism::FakePrism(std::string folder) : folder_(std::move(folder)) {
  EXPECT_TRUE(base::MakeDirs(folder_).ok()) << folder_;
}

base::Json FakePrism::AccountJson(const Account& a) {
  base::Json profile = {{"id", a.uuid}};
  if (!a.name.empty()) profile["name"] = a.name;
  base::Json out = {
      {"type", a.type},
      {"profile", profile},
      {"ygg",
       {{"token", a.token},
        {"exp",
         std::chrono::duration_cast<std::chrono::seconds>(a.exp.time_since_epoch()).count()}}},
  };
  if (a.canPlay) out["entitlement"] = {{"canPlayMinecraft", *a.canPlay}, {"ownsMinecraft", true}};
  return out;
}

void FakePrism::SetAccounts(const std::vector<Account>& accounts) const {
  base::Json list = base::Json::array();
  for (const Account& a : accounts) list.push_back(AccountJson(a));
  SetAccountsText(base::DumpJson({{"accounts", list}, {"formatVersion", 3}}));
}

void FakePrism::SetAccountsText(const std::string& text) const {
  EXPECT_TRUE(base::WriteFileAtomic(base::JoinPath(folder_, "accounts.json"), text).ok());
}

std::string FakePrism::Log(const std::string& text, bool in_logs) const {
  std::string dir = in_logs ? base::JoinPath(folder_, "logs") : folder_;
  EXPECT_TRUE(base::MakeDirs(dir).ok());
  std::string path = base::JoinPath(dir, "PrismLauncher-0.log");
  EXPECT_TRUE(base::WriteFileAtomic(path, text).ok());
  return path;
}

}  // namespace testkit
