#include "pad/pad.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/file.h"

namespace pad {

namespace {

constexpr size_t kMaxLine = 64 * 1024;

constexpr std::pair<std::string_view, ui::Pad> kWords[] = {
    {"a", ui::PadA},   {"b", ui::PadB},       {"y", ui::PadY},       {"start", ui::PadStart},
    {"up", ui::PadUp}, {"down", ui::PadDown}, {"left", ui::PadLeft}, {"right", ui::PadRight},
};

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<ui::Pad> Word(std::string_view line) {
  while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && Blank(line.back())) line.remove_suffix(1);
  if (line.size() > 5) return std::nullopt;
  std::string lower(line);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [word, press] : kWords) {
    if (lower == word) return press;
  }
  return std::nullopt;
}

Reader::Reader(base::Context ctx, std::string path, std::shared_ptr<ui::PadQueue> queue,
               std::function<void()> wake)
    : ctx_(ctx.WithCancel()),
      path_(std::move(path)),
      queue_(std::move(queue)),
      wake_(std::move(wake)) {
  task_ = base::Task([this] { Run(); });
}

Reader::~Reader() {
  ctx_.Cancel();
  task_.Join();
}

void Reader::Run() {
  // Ending the context rings this, which wakes the waits below.
  base::UniqueFd bell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!bell.valid()) return;
  base::CancelHook hook = ctx_.OnCancel([fd = bell.get()] {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  std::string line;
  char buf[4096];
  while (!ctx_.Done()) {
    // Opening without waiting; the poll below waits for a writer and its
    // words, or for the context.
    base::UniqueFd fd(base::OpenRetry(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return;
    line.clear();
    for (;;) {
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {bell.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;  // the writer closed, or a read failure: open again
      bool tooLong = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          if (line.size() >= kMaxLine) {
            tooLong = true;
            break;
          }
          line.push_back(buf[i]);
          continue;
        }
        if (auto press = Word(line)) {
          if (!queue_->Put(ctx_, *press)) return;
          if (wake_) wake_();
        }
        line.clear();
      }
      if (tooLong) break;  // a line past 64 KiB ends this read
    }
  }
}

base::Result<std::unique_ptr<Reader>> Script(const base::Context& ctx, const std::string& path,
                                             std::shared_ptr<ui::PadQueue> queue,
                                             std::function<void()> wake) {
  auto info = base::Lstat(path);
  if (info) {
    // Only a named pipe is ours to replace: a mistyped path must never
    // delete someone's file.
    if (info->type != base::FileType::kFifo) {
      return base::Fail(base::Errorf("pad pipe: %s exists and is not a named pipe", path.c_str()));
    }
    if (::unlink(path.c_str()) != 0) return std::unique_ptr<Reader>();
  } else if (!info.error().IsNotExist()) {
    return std::unique_ptr<Reader>();
  }
  if (::mkfifo(path.c_str(), 0600) != 0) return std::unique_ptr<Reader>();
  return std::make_unique<Reader>(ctx, path, std::move(queue), std::move(wake));
}

}  // namespace pad
