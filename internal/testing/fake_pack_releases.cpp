#include "testing/fake_pack_releases.h"

#include "testing/mrpack_builder.h"

namespace testkit {

void AddPackReleases(FakeModrinth& fake) {
  const std::string project = "fo-fake";
  fake.AddProject(
      {{"id", project}, {"slug", "fabulously-optimized"}, {"title", "Fabulously Optimized"}});
  for (const char* number : {"1.0", "1.1"}) {
    const std::string id = std::string("fo-") + number;
    const std::string mod = std::string("a mod of release ") + number;
    MrpackBuilder b(number, "26.2", "0.17.2");
    b.AddFile("mods/speed.jar", mod, {fake.AddFile(id + "-speed.jar", mod)}, "required");
    b.Override("options.txt", "fov:70");
    fake.AddVersion({{"id", id},
                     {"project_id", project},
                     {"version_number", number},
                     {"version_type", "release"},
                     {"loaders", {"fabric"}},
                     {"game_versions", {"26.2"}},
                     {"files", {fake.FileRecord(id + ".mrpack", b.Build())}}});
  }
}

}  // namespace testkit
