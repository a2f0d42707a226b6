// An app bundle of an older product name takes the new one: its property
// list names it anew, it is signed again, and the bundle is renamed.
#include <climits>
#include <cstdlib>

#include "base/file.h"
#include "base/strings.h"
#include "proc/proc.h"
#include "shell.h"

namespace skerrow {
namespace {

constexpr size_t kPlistLimit = 1 << 20;

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class SystemRunner : public Runner {
 public:
  base::Error Run(const std::vector<std::string>& argv, std::string& output) override {
    proc::Options opts;
    opts.timeout = std::chrono::minutes(2);
    opts.output_limit = 64 << 10;
    auto got = proc::Run(base::Context::Background(), argv, opts);
    if (!got) return got.error();
    output = got->out + got->err;
    if (got->ok()) return {};
    if (got->signal != 0) return base::Errorf("signal %d", got->signal);
    return base::Errorf("exit status %d", got->exit_code);
  }
};

}  // namespace

std::unique_ptr<Runner> NewRunner() { return std::make_unique<SystemRunner>(); }

void renameMacApp(const std::string& program, base::Logger& log, Runner& run) {
  if (program.empty()) return;
  char buf[PATH_MAX];
  if (!::realpath(program.c_str(), buf)) return;
  // <bundle>/Contents/MacOS/<program>
  const std::string bundle = base::DirName(base::DirName(base::DirName(buf)));
  const std::string name = base::BaseName(bundle);
  bool old = false;
  for (const char* n : kOldNames) old = old || name == std::string(n) + ".app";
  if (!old) return;

  // A property list larger than any real one is left alone rather than cut.
  const std::string plist = base::JoinPath(bundle, "Contents/Info.plist");
  auto text = base::ReadFile(plist, kPlistLimit);
  if (!text) return;
  std::string renamed = *text;
  for (const char* n : kOldNames) {
    renamed =
        ReplaceAll(renamed, "<string>" + std::string(n) + "</string>", "<string>Veltrin</string>");
  }
  if (renamed != *text) {
    if (base::Error err = base::WriteFileAtomic(plist, renamed, 0644); !err.ok()) {
      log.Printf("rename app: %s", err.text().c_str());
      return;
    }
    std::string output;
    base::Error err =
        run.Run({"/usr/bin/codesign", "--force", "--deep", "-s", "-", bundle}, output);
    if (!err.ok()) {
      log.Printf("rename app: codesign: %s %s", err.text().c_str(),
                 std::string(base::TrimSpace(output)).c_str());
    }
  }

  const std::string to = base::JoinPath(base::DirName(bundle), "Veltrin.app");
  if (base::Exists(to)) return;
  if (base::Error err = base::RenameNoReplace(bundle, to); !err.ok()) {
    log.Printf("rename app: %s", err.text().c_str());
    return;
  }
  log.Printf("renamed %s to %s", bundle.c_str(), to.c_str());
}

}  // namespace skerrow
