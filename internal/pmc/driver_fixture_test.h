// A data folder with the fake driver extracted into it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/datafiles.h"
#include "base/file.h"
#include "base/json.h"
#include "pmc/pmc.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace pmc {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto exe = Extract(tmp.Join(base::datafiles::kBin));
    ASSERT_TRUE(exe.has_value()) << exe.error().text();
    p.Exe = *exe;
    p.MainDir = tmp.Join(base::datafiles::kMinecraft);
    p.Accounts = tmp.Join(base::datafiles::kDriverAccounts);
    ASSERT_TRUE(base::MakeDirs(p.MainDir).ok());
    p.Log = log_.logger();
  }

  // Scripts the fake driver.
  void Script(const base::Json& settings) {
    tmp.Put("minecraft/fakedriver.json", base::DumpJson(settings));
  }

  // Every run's record: argv and working folder.
  std::vector<base::Json> Calls() const {
    std::vector<base::Json> calls;
    std::string text = base::ReadStateFile(tmp.Join("minecraft/fakedriver-calls.jsonl"));
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      if (auto j = base::ParseJson(text.substr(pos, nl - pos))) calls.push_back(*j);
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return calls;
  }
  // The last run's arguments after the common part, which is checked.
  std::vector<std::string> LastArgs() const {
    auto calls = Calls();
    if (calls.empty()) return {};
    std::vector<std::string> argv = calls.back()["argv"];
    std::vector<std::string> common = {p.Exe,     "--output",      "machine", "--main-dir",
                                       p.MainDir, "--msa-db-file", p.Accounts};
    EXPECT_GE(argv.size(), common.size());
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 7), common);
    EXPECT_EQ(calls.back()["dir"], p.MainDir);
    return std::vector<std::string>(argv.begin() + 7, argv.end());
  }

  std::string LogText() const { return log_.text(); }

  testkit::TempDir tmp;
  PMC p;

 private:
  testkit::LogCapture log_;
};

}  // namespace pmc
