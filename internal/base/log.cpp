#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <ctime>

#include "base/datafiles.h"
#include "base/fd.h"

namespace base {
namespace {

// "2006/01/02 15:04:05" or "2006/01/02 15:04:05.000000", then a space.
std::string TimePrefix(bool micros) {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1'000'000);
  long frac = static_cast<long>(us % 1'000'000);
  if (frac < 0) {
    secs -= 1;
    frac += 1'000'000;
  }
  struct tm tm;
  ::localtime_r(&secs, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  if (micros) n += std::snprintf(buf + n, sizeof buf - n, ".%06ld", frac);
  buf[n++] = ' ';
  return std::string(buf, n);
}

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Run(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return 0;
  }
  return n;
}

bool NeedsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (size_t i = 0; i < v.size();) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) return true;
    size_t n = Utf8Run(v, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

}  // namespace

Error RotateLog(const std::string& path, int64_t limit) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Error::FromErrno("stat " + path, errno);
  }
  if (st.st_size <= limit) return {};
  std::string old = path + std::string(datafiles::kOldLogSuffix);
  if (::rename(path.c_str(), old.c_str()) != 0) {
    return Error::FromErrno("rename " + path + " " + old, errno);
  }
  return {};
}

Result<std::shared_ptr<Logger>> Logger::Open(const std::string& path, bool micros,
                                             bool also_stderr) {
  IGNORE_ERROR(RotateLog(path));  // a log too big to move aside still takes lines
  int fd = OpenRetry(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return Fail(Error::FromErrno("open " + path, errno));
  std::shared_ptr<Logger> log(new Logger);
  log->fd_ = fd;
  log->micros_ = micros;
  log->also_stderr_ = also_stderr;
  return log;
}

std::shared_ptr<Logger> Logger::Discard() { return std::shared_ptr<Logger>(new Logger); }

std::shared_ptr<Logger> Logger::CaptureForTesting(std::function<void(const std::string&)> hook) {
  std::shared_ptr<Logger> log(new Logger);
  log->hook_ = std::move(hook);
  return log;
}

std::shared_ptr<Logger> Logger::ToStream(FILE* f, bool micros) {
  std::shared_ptr<Logger> log(new Logger);
  log->stream_ = f;
  log->micros_ = micros;
  return log;
}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

void Logger::Printf(const char* fmt, ...) {
  if (!writes()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = Vsprintf(fmt, args);
  va_end(args);
  Line(text);
}

void Logger::Info(std::string_view msg, const Fields& fields) { Structured("INFO", msg, fields); }

void Logger::Warn(std::string_view msg, const Fields& fields) { Structured("WARN", msg, fields); }

void Logger::Structured(const char* level, std::string_view msg, const Fields& fields) {
  if (!writes()) return;
  std::string text = level;
  text += ' ';
  text += msg;
  for (const auto& [key, value] : fields) {
    text += ' ';
    text += key;
    text += '=';
    text += NeedsQuote(value) ? Quote(value) : value;
  }
  Line(text);
}

void Logger::Line(const std::string& text) {
  if (!writes()) return;
  // One call, one line: a line feed or other control character inside the
  // text (an error from a server, say) is written escaped, so nothing a
  // caller logs can forge a line of its own.
  std::string_view body = text;
  if (body.ends_with('\n')) body.remove_suffix(1);
  const std::string prefix = TimePrefix(micros_);
  std::string line = prefix;
  line.reserve(line.size() + body.size() + 1);
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      line += buf;
    } else {
      line += c;
    }
  }
  line += '\n';
  std::lock_guard<std::mutex> lock(mu_);
  // One write per line: with O_APPEND, lines of another writer of the same
  // file never land inside it.
  // A log that cannot be written is dropped, not fatal.
  if (fd_ >= 0) IGNORE_ERROR(WriteFull(fd_, line, "log"));
  if (stream_) {
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
  }
  if (also_stderr_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (hook_) hook_(line.substr(prefix.size(), line.size() - prefix.size() - 1));
}

}  // namespace base
