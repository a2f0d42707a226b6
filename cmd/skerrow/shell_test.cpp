#include "shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/file.h"
#include "testing/temp_dir.h"
#include "web/server.h"

namespace skerrow {
namespace {

std::vector<std::string> Fields(const finder::Places& p) {
  std::vector<std::string> out = {p.OS, p.Home, p.AppData, p.LocalAppData};
  out.insert(out.end(), p.Extra.begin(), p.Extra.end());
  return out;
}

// Sets environment variables for one test and puts the old values back.
class EnvTest : public ::testing::Test {
 protected:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvTest, DataDirectory) {
  Set("HOME", "/home/kid");
  Set("SKERROW_DATA", nullptr);
  EXPECT_EQ(dataDir(), "/home/kid/Library/Application Support/Veltrin");
  Set("SKERROW_DATA", "");
  EXPECT_EQ(dataDir(), "/home/kid/Library/Application Support/Veltrin");
  Set("SKERROW_DATA", "/tmp/veltrin data");
  EXPECT_EQ(dataDir(), "/tmp/veltrin data");
}

TEST_F(EnvTest, PlacesToSearch) {
  Set("HOME", "/home/kid");
  Set("APPDATA", "/roam");
  Set("LOCALAPPDATA", "/local");
  Set("SKERROW_GAME_DIR", "/games/mc");
  Set("VELTRIN_FIND_HOME", nullptr);
  EXPECT_EQ(Fields(places()),
            (std::vector<std::string>{"darwin", "/home/kid", "/roam", "/local", "/games/mc"}));

  Set("SKERROW_GAME_DIR", "");
  EXPECT_EQ(Fields(places()), (std::vector<std::string>{"darwin", "/home/kid", "/roam", "/local"}));

  // Searched as if the folder were the home folder; the game folder is then
  // no extra place.
  Set("SKERROW_GAME_DIR", "/games/mc");
  Set("VELTRIN_FIND_HOME", "/other");
  EXPECT_EQ(Fields(places()),
            (std::vector<std::string>{"darwin", "/other", "/other/AppData/Roaming",
                                      "/other/AppData/Local"}));
}

TEST_F(EnvTest, OlderDataFolderMovesOnce) {
  Set("SKERROW_DATA", nullptr);
  testkit::TempDir support;
  const std::string data = support.Join("Veltrin");
  const std::string oldest = support.Join("Marrowby"), older = support.Join("Dovrel Minecraft");
  support.Put("Dovrel Minecraft/settings.json", "{}");
  support.Put("Dovrel Minecraft/game-app/Dovrel Minecraft.app/Contents/Info.plist", "x");
  support.Put("Dovrel Minecraft/game-app/Veltrin.app/Contents/Info.plist", "x");

  Set("SKERROW_DATA", data.c_str());
  EXPECT_EQ(moveOldData(data), "");  // a data directory of the user's choosing
  EXPECT_FALSE(base::Exists(data));
  Set("SKERROW_DATA", "");

  support.Put("Marrowby", "a file, not a folder");
  EXPECT_EQ(moveOldData(data), older);
  EXPECT_TRUE(base::Exists(data + "/settings.json"));
  EXPECT_FALSE(base::Exists(data + "/game-app/Dovrel Minecraft.app"));
  EXPECT_TRUE(base::Exists(data + "/game-app/Veltrin.app"));
  auto link = base::Lstat(older);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->type, base::FileType::kSymlink);
  EXPECT_TRUE(base::Exists(oldest));

  EXPECT_EQ(moveOldData(data), "");  // the data directory is there now

  // Deleted after the move: the old path is only a link, so nothing moves.
  ASSERT_TRUE(base::RemoveAll(data).ok());
  EXPECT_EQ(moveOldData(data), "");
  EXPECT_FALSE(base::Exists(data));
}

TEST(AskLeave, AnswersOfTheWindow) {
  web::LoopbackServer window;
  int status = 200;
  std::string method, header;
  window.routes().Post("/leave", [&](const httplib::Request& req, httplib::Response& res) {
    method = req.method;
    header = req.get_header_value("X-Veltrin");
    res.status = status;
    res.set_content(status == 409 ? "busy\n" : "ok\n", "text/plain");
  });
  ASSERT_TRUE(window.Start().ok());
  const std::string port = std::to_string(window.port());

  testkit::TempDir data;
  EXPECT_EQ(AskLeave(data.path()), LeaveAnswer::kNoWindow);  // no port file: nobody to ask

  data.Put("running.port", port + "\n");
  EXPECT_EQ(AskLeave(data.path()), LeaveAnswer::kLeaves);
  EXPECT_EQ(method, "POST");
  EXPECT_EQ(header, "1");

  status = 409;
  EXPECT_EQ(AskLeave(data.path()), LeaveAnswer::kStays);
  status = 500;  // anything but "busy" counts as leaving
  EXPECT_EQ(AskLeave(data.path()), LeaveAnswer::kLeaves);

  for (const std::string& bad :
       std::vector<std::string>{"", "x" + port, "+" + port, "-1", "0", "99999999999999"}) {
    data.Put("running.port", bad);
    EXPECT_EQ(AskLeave(data.path()), LeaveAnswer::kNoWindow) << bad;
  }
  window.Stop();
  data.Put("running.port", port);
  EXPECT_EQ(AskLeave(data.path()), LeaveAnswer::kFailed);  // nobody answers
}

}  // namespace
}  // namespace skerrow
