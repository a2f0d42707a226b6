#include "testing/fake_prism.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

void FakePrism::SetConfig(const std::optional<std::string>& instance_dir) const {
  std::string text = "[General]\nConfigVersion=1.2\nLanguage=en_US\n";
  if (instance_dir) text += "InstanceDir=" + *instance_dir + "\n";
  text += "MaxMemAlloc=4096\n";
  EXPECT_TRUE(base::WriteFileAtomic(base::JoinPath(folder_, "prismlauncher.cfg"), text).ok());
}

std::string FakePrism::Instances() const {
  auto text = base::ReadFile(base::JoinPath(folder_, "prismlauncher.cfg"));
  const std::string key = "\nInstanceDir=";
  size_t at = text ? text->find(key) : std::string::npos;
  if (at == std::string::npos) return base::JoinPath(folder_, "instances");
  size_t end = text->find('\n', at + key.size());
  std::string dir = text->substr(at + key.size(), end - at - key.size());
  return base::IsAbsPath(dir) ? dir : base::JoinPath(folder_, dir);
}

std::string FakePrism::Program(const Script& script) const {
  base::Json json = {{"java", script.java}, {"unknown", script.unknown}};
  if (!script.game.is_null()) json["game"] = script.game;
  EXPECT_TRUE(
      base::WriteFileAtomic(base::JoinPath(folder_, "fakeprism.json"), base::DumpJson(json)).ok());
  std::string link = base::JoinPath(folder_, "bin/prismlauncher");
  EXPECT_TRUE(base::MakeDirs(base::DirName(link)).ok());
  if (unlink(link.c_str()) != 0) {
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(symlink(FAKEPRISM_PROGRAM, link.c_str()), 0) << link;
  return link;
}

std::vector<base::Json> FakePrism::Calls() const {
  std::vector<base::Json> out;
  std::string text = base::ReadStateFile(base::JoinPath(folder_, "fakeprism-calls.jsonl"));
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (auto j = base::ParseJson(text.substr(at, nl - at))) out.push_back(std::move(*j));
    at = nl + 1;
  }
  return out;
}

}  // namespace testkit
