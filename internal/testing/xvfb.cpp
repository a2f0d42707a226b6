#include "testing/xvfb.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "proc/proc.h"

namespace testkit {

Xvfb::Xvfb() {
  char tmpl[] = "/tmp/veltrin-xvfb-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const std::string out = dir_ + "/display";
  // The shell only opens the file as descriptor 3 and becomes Xvfb, so the
  // process id is the server's. -noreset: without it the server resets when
  // its last client leaves, and a client that connects meanwhile is refused.
  auto pid = proc::StartDetached(
      {"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>\"$0\"",
       out});
  if (!pid) {
    error_ = pid.error().text();
    return;
  }
  pid_ = *pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (auto text = base::ReadFile(out); text && text->find('\n') != std::string::npos) {
      display_ = ":" + std::string(base::TrimSpace(*text));
      return;
    }
    if (!proc::Alive(pid_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "Xvfb did not report its display";
}

Xvfb::~Xvfb() {
  for (pid_t pid : {wm_, pid_}) {
    if (pid <= 0) continue;
    IGNORE_ERROR(proc::Kill(pid, SIGTERM));
    for (int i = 0; i < 250 && proc::Alive(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (proc::Alive(pid)) IGNORE_ERROR(proc::Kill(pid, SIGKILL));
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

base::Result<proc::Outcome> Xvfb::Run(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit) const {
  proc::Options opts;
  opts.env = {"DISPLAY=" + display_};
  opts.timeout = limit;
  return proc::Run(base::Context::Background(), argv, opts);
}

base::Error Xvfb::StartWindowManager() {
  std::string missing;
  if (!HavePrograms({"openbox", "wmctrl"}, &missing)) return base::Errorf("no %s", missing.c_str());
  proc::Options opts;
  opts.env = {"DISPLAY=" + display_};
  // openbox reads no user configuration: the defaults give focus to new
  // windows and send focus events.
  auto pid = proc::StartDetached({"openbox", "--sm-disable"}, opts);
  if (!pid) return pid.error();
  wm_ = *pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto out = Run({"wmctrl", "-m"});
    if (out && out->ok()) return {};
    if (!proc::Alive(wm_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return base::Errorf("openbox did not come up on %s", display_.c_str());
}

std::string Xvfb::FindWindow(const std::string& title) const {
  auto out = Run({"xwininfo", "-name", title});
  if (!out || !out->ok() || out->out.find("IsViewable") == std::string::npos) return "";
  // "xwininfo: Window id: 0x400007 "Veltrin""
  const size_t at = out->out.find("Window id: ");
  if (at == std::string::npos) return "";
  const size_t from = at + 11;
  const size_t end = out->out.find(' ', from);
  return out->out.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

base::Result<codec::Image> Xvfb::Shot(const std::string& window_id) const {
  ASSIGN_OR_RETURN(proc::Outcome out, Run({"xwd", "-silent", "-id", window_id}));
  if (!out.ok()) {
    return base::Fail(base::Errorf("xwd -id %s: exit %d: %s", window_id.c_str(), out.exit_code,
                                   std::string(base::TrimSpace(out.err)).c_str()));
  }
  return DecodeXwd(out.out);
}

bool HavePrograms(const std::vector<std::string>& names, std::string* missing) {
  const char* env = std::getenv("PATH");
  std::vector<std::string> dirs;
  for (std::string_view rest = env ? env : ""; !rest.empty();) {
    const size_t colon = rest.find(':');
    dirs.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  for (const std::string& name : names) {
    bool found = false;
    for (const std::string& dir : dirs) {
      if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
        found = true;
        break;
      }
    }
    if (!found) {
      if (missing) *missing = name;
      return false;
    }
  }
  return true;
}

base::Result<codec::Image> DecodeXwd(std::string_view xwd) {
  // The header is 25 big-endian 32-bit words, the window's name after it.
  auto word = [&](size_t i) -> uint32_t {
    const auto* p = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * i;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  if (xwd.size() < 100) return base::Fail(base::Errorf("xwd: %zu bytes, too short", xwd.size()));
  const uint32_t header = word(0), version = word(1), format = word(2), width = word(4),
                 height = word(5), byte_order = word(7), bpp = word(11), line = word(12),
                 red = word(14), green = word(15), blue = word(16), ncolors = word(19);
  if (version != 7 || format != 2 || bpp != 32 || red == 0 || green == 0 || blue == 0) {
    return base::Fail(base::Errorf(
        "xwd: version %u, format %u, %u bits a pixel: not a 32-bit ZPixmap", version, format, bpp));
  }
  if (width == 0 || height == 0 || width > 8192 || height > 8192 || line < 4 * width) {
    return base::Fail(base::Errorf("xwd: odd size %ux%u, %u bytes a line", width, height, line));
  }
  const uint64_t pixels = uint64_t{header} + uint64_t{ncolors} * 12;
  if (pixels + uint64_t{line} * height > xwd.size()) {
    return base::Fail(
        base::Errorf("xwd: %zu bytes, want %llu", xwd.size(),
                     static_cast<unsigned long long>(pixels + uint64_t{line} * height)));
  }
  auto channel = [](uint32_t px, uint32_t mask) {
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    return static_cast<uint8_t>(((px & mask) >> shift) * 255 / max);
  };
  codec::Image img;
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.pixels.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(xwd.data()) + pixels + size_t{line} * y;
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + 4 * x;
      const uint32_t px =
          byte_order == 0
              ? uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]
              : uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
      img.at(static_cast<int>(x), static_cast<int>(y)) =
          codec::Rgba{channel(px, red), channel(px, green), channel(px, blue), 255};
    }
  }
  return img;
}

}  // namespace testkit
