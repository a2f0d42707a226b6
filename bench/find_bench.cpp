// World search speed: Find over a fake home with 50 Prism Launcher
// instances, each with two worlds and folders of mods, libraries, assets,
// logs, versions and config (plus one sub-tree per other launcher), against
// `find` walking the same roots with the same prunes and depth.
//
//   build/release/bench/find_bench
//   FIND_BENCH_INSTANCES=5 FIND_BENCH_FILES=20 build/release/bench/find_bench   # a quick run
//
// find gets what the walk itself does: folders down to the same depth, no
// links followed, saves folders reported and not entered, the skipped
// folder names pruned in any letter case. Find does more besides (settings
// files, each world's level.dat and its dimension folders), so the ratio
// errs against it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "finder/finder.h"
#include "finder/roots.h"
#include "testing/fake_home.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Best;

int EnvInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : def;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Folders down to depth 6 are read, so entries down to depth 7 are seen.
std::string FindCommand(const std::vector<std::string>& roots) {
  std::string cmd = "find";
  for (const std::string& r : roots) cmd.append(" ").append(Quote(r));
  cmd += " -mindepth 1 -maxdepth 7 -type d \\( -iname saves -print -prune -o \\(";
  bool first = true;
  for (std::string_view dir : finder::SkipDirs()) {
    cmd.append(first ? " -iname " : " -o -iname ").append(Quote(std::string(dir)));
    first = false;
  }
  cmd += " \\) -prune \\)";
  return cmd;
}

}  // namespace

int main() {
  const int instances = EnvInt("FIND_BENCH_INSTANCES", 50);
  const int files = EnvInt("FIND_BENCH_FILES", 200);
  ::unsetenv("THESEUS_CONFIG_DIR");

  testkit::TempDir dir;
  testkit::FakeHome home(dir.path());
  auto made = Clock::now();
  size_t want = home.AddEveryLauncher().size() + home.AddPrismInstances(instances, files).size();
  finder::Places places{.OS = "darwin", .Home = home.home()};
  std::printf("fake home: %d instances, %d files in each bulk folder, %.1f s to make\n", instances,
              files, std::chrono::duration<double>(Clock::now() - made).count());

  // The roots as Find takes them; find gets the ones that exist.
  std::vector<finder::Root> roots = finder::FixedRoots(places);
  std::vector<finder::Root> custom = finder::CustomRoots(roots);
  roots.insert(roots.end(), custom.begin(), custom.end());
  std::vector<std::string> dirs;
  for (const finder::Root& r : roots) {
    if (auto info = base::Stat(r.dir); info && info->is_dir()) dirs.push_back(r.dir);
  }
  std::string cmd = FindCommand(dirs);

  // Both walks must reach the same saves folders (find is given no rule
  // for the education root's minecraftWorlds).
  std::set<std::string> saves_found, saves_walked;
  for (const finder::World& w : finder::Find(places)) {
    if (w.Edition == finder::kJava) saves_found.insert(base::DirName(w.Path));
  }
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      saves_walked.insert(base::CleanPath(l));
    }
    ::pclose(p);
  }
  std::printf("saves folders: Find %zu, find %zu, %s\n", saves_found.size(), saves_walked.size(),
              saves_found == saves_walked ? "the same" : "DIFFERENT");
  cmd += " > /dev/null";

  size_t found = 0;
  double ours = Best(7, [&] { found = finder::Find(places).size(); });
  double theirs = Best(7, [&] { (void)std::system(cmd.c_str()); });
  // What starting the shell and find costs on its own, so the walk can be
  // compared without it too.
  double start = Best(7, [&] { (void)std::system("find /dev/null -maxdepth 0 > /dev/null"); });
  double walk = std::max(theirs - start, 1e-6);
  std::printf("Find: %zu worlds (%zu made) over %zu roots\n", found, want, dirs.size());
  std::printf("  Find                      %8.2f ms\n", ours * 1e3);
  std::printf("  find                      %8.2f ms   Find / find = %.2fx\n", theirs * 1e3,
              ours / theirs);
  std::printf("  find less its start-up    %8.2f ms   Find / find = %.2fx\n", walk * 1e3,
              ours / walk);
  return found == want ? 0 : 1;
}
