#include "base/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace base {

namespace {
const std::string kEmpty;
}

Error Error::New(std::string text) { return Wrapping(std::move(text), Error()); }

Error Error::Wrapping(std::string text, Error cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->cause = std::move(cause.rep_);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::Join(Error first, Error second) {
  if (first.ok()) return second;
  if (second.ok()) return first;
  std::string text = first.text() + "\n" + second.text();
  Error e = Wrapping(std::move(text), std::move(first));
  std::const_pointer_cast<Rep>(e.rep_)->joined = std::move(second.rep_);
  return e;
}

Error Error::FromErrno(std::string subject, int errnum) {
  std::string text = std::move(subject);
  if (!text.empty()) text += ": ";
  text += std::strerror(errnum);
  Error e = New(std::move(text));
  std::const_pointer_cast<Rep>(e.rep_)->errnum = errnum;
  return e;
}

Error Error::Shown(std::string sentence) {
  Error e = New(std::move(sentence));
  std::const_pointer_cast<Rep>(e.rep_)->shown = true;
  return e;
}

const std::string& Error::text() const { return rep_ ? rep_->text : kEmpty; }

Error Error::cause() const {
  Error e;
  if (rep_) e.rep_ = rep_->cause;
  return e;
}

bool Error::Is(const Error& target) const {
  if (!target.rep_) return !rep_;
  const Rep* want = target.rep_.get();
  return Find(rep_.get(), [want](const Rep* r) { return r == want; }) != nullptr;
}

int Error::Errno() const {
  const Rep* r = Find(rep_.get(), [](const Rep* x) { return x->errnum != 0; });
  return r ? r->errnum : 0;
}

bool Error::IsNotExist() const { return Errno() == ENOENT; }
bool Error::IsExist() const { return Errno() == EEXIST || Errno() == ENOTEMPTY; }
bool Error::IsPermission() const { return Errno() == EACCES || Errno() == EPERM; }
bool Error::IsNoSpace() const { return Errno() == ENOSPC || Errno() == EDQUOT; }

const std::string* Error::ShownText() const {
  const Rep* r = Find(rep_.get(), [](const Rep* x) { return x->shown; });
  return r ? &r->text : nullptr;
}

std::string Vsprintf(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(n, '\0');
  std::vsnprintf(out.data(), n + 1, fmt, args);
  return out;
}

std::string Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = Vsprintf(fmt, args);
  va_end(args);
  return s;
}

Error Errorf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = Vsprintf(fmt, args);
  va_end(args);
  return Error::New(std::move(s));
}

Error Wrap(Error cause, std::string_view subject) {
  if (cause.ok()) return cause;
  std::string text(subject);
  text += ": ";
  text += cause.text();
  return Error::Wrapping(std::move(text), std::move(cause));
}

Error Wrapf(Error cause, const char* fmt, ...) {
  if (cause.ok()) return cause;
  va_list args;
  va_start(args, fmt);
  std::string s = Vsprintf(fmt, args);
  va_end(args);
  return Wrap(std::move(cause), s);
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t Utf8Length(std::string_view s, size_t i, char32_t* rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  char32_t r;
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    r = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    r = c & 0x07;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF)) {
    return 0;
  }
  *rune = r;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = Utf8Length(s, i, &r);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i++;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
          out += buf;
        } else if (r >= 0x80 && r < 0xA0) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string_view Clip(std::string_view s, size_t n) { return s.substr(0, std::min(n, s.size())); }

}  // namespace base
