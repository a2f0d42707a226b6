// Errors and results.
//
// No exceptions cross a package boundary: a fallible operation returns an
// Error (empty when it succeeded) or a Result<T> (a value or an Error).
//
//   base::Result<std::string> ReadName(...);
//   if (auto name = ReadName(...); !name) return base::Wrap(name.error(), "read name");
//   ASSIGN_OR_RETURN(auto name, ReadName(...));  // or pass the error up unchanged
//
// An Error is tested with ok() only.
//
// An error has a text, an optional cause it wraps ("subject: cause"), and may
// carry a typed payload and an OS error number. Fixed errors that callers must
// recognise are single shared values made once and compared with Is(), which
// looks through every level of wrapping.
#pragma once

#include <cstdarg>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A new error with exactly this text. Keep it in a static to make a fixed
  // error that callers compare with Is().
  static Error New(std::string text);

  // An error that wraps `cause`; `text` is the whole text, usually
  // "subject: " + cause.text().
  static Error Wrapping(std::string text, Error cause);

  // An error carrying a typed payload that callers find with As<T>().
  template <class T>
  static Error WithPayload(T payload, std::string text, Error cause = {}) {
    Error e = Wrapping(std::move(text), std::move(cause));
    auto rep = std::const_pointer_cast<Rep>(e.rep_);
    rep->payload = std::make_shared<const T>(std::move(payload));
    rep->payload_type = &typeid(T);
    return e;
  }

  // Both errors as one: Is, As, Errno and ShownText look through either, the
  // first before the second. The text is the two texts on two lines, the
  // first (usually the fixed error callers test for) on top. An empty part
  // gives the other one unchanged.
  static Error Join(Error first, Error second);

  // An error from the operating system: "subject: <strerror>", keeping errnum.
  static Error FromErrno(std::string subject, int errnum);

  // A message for people (a whole sentence) that is shown unchanged.
  static Error Shown(std::string sentence);

  bool ok() const { return rep_ == nullptr; }

  // The full text; empty when there is no error.
  const std::string& text() const;
  // The wrapped cause, or no error.
  Error cause() const;

  // Whether this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const;

  // The first payload of type T along the chain, or nullptr.
  template <class T>
  const T* As() const {
    const Rep* r = Find(
        rep_.get(), [](const Rep* x) { return x->payload_type && *x->payload_type == typeid(T); });
    return r ? static_cast<const T*>(r->payload.get()) : nullptr;
  }

  // The first OS error number along the chain, or 0.
  int Errno() const;
  bool IsNotExist() const;    // ENOENT
  bool IsExist() const;       // EEXIST, ENOTEMPTY
  bool IsPermission() const;  // EACCES, EPERM
  bool IsNoSpace() const;     // ENOSPC, EDQUOT

  // The text of the first error marked Shown along the chain, or nullptr.
  const std::string* ShownText() const;

 private:
  struct Rep {
    std::string text;
    std::shared_ptr<const Rep> cause;
    std::shared_ptr<const Rep> joined;  // the second part of a Join, looked at after cause
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
    int errnum = 0;
    bool shown = false;
  };
  std::shared_ptr<const Rep> rep_;

  // The first error along the chain, the joined second parts included, that
  // satisfies pred; nullptr when none does.
  template <class Pred>
  static const Rep* Find(const Rep* r, const Pred& pred) {
    for (; r; r = r->cause.get()) {
      if (pred(r)) return r;
      if (r->joined) {
        // A join: its first part (the cause) before its second.
        if (const Rep* found = Find(r->cause.get(), pred)) return found;
        return Find(r->joined.get(), pred);
      }
    }
    return nullptr;
  }
};

template <class T>
using Result = std::expected<T, Error>;

// For returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// printf-style formatting into a std::string.
std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Vsprintf(const char* fmt, va_list args);

// A new error with a printf-style text.
Error Errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Wraps `cause` under a subject: the text is "<subject>: <cause>". An empty
// cause gives no error, so `return Wrap(DoThing(), "do thing");` passes
// success through.
Error Wrap(Error cause, std::string_view subject);
Error Wrapf(Error cause, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The text quoted for logs and errors: in double quotes with \" \\ \n \t ... escapes,
// control characters and invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);

// The text cut to its first n bytes.
std::string_view Clip(std::string_view s, size_t n);

}  // namespace base

namespace base::internal_error {

// What the return macros hand back: converts to an Error for functions that
// return one, and to a failed Result<T> for functions that return a Result.
struct Propagated {
  Error error;
  operator Error() && { return std::move(error); }
  template <class T>
  operator Result<T>() && {
    return std::unexpected<Error>(std::move(error));
  }
};

inline Error ErrorOf(Error e) { return e; }
template <class T>
Error ErrorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

}  // namespace base::internal_error

#define BASE_CONCAT_INNER_(a, b) a##b
#define BASE_CONCAT_(a, b) BASE_CONCAT_INNER_(a, b)

// Returns from the enclosing function (which returns an Error or a Result)
// when `expr`, an Error or a Result, failed.
#define RETURN_IF_ERROR(expr)                                                                 \
  do {                                                                                        \
    if (::base::Error base_error_ = ::base::internal_error::ErrorOf(expr); !base_error_.ok()) \
      return ::base::internal_error::Propagated{std::move(base_error_)};                      \
  } while (0)

// `ASSIGN_OR_RETURN(auto x, ReadX());` declares or assigns the value of a
// Result, or returns its error from the enclosing function.
#define ASSIGN_OR_RETURN(lhs, rexpr) \
  ASSIGN_OR_RETURN_IMPL_(BASE_CONCAT_(base_result_, __LINE__), lhs, rexpr)
#define ASSIGN_OR_RETURN_IMPL_(result, lhs, rexpr)                                   \
  auto result = (rexpr);                                                             \
  if (!result) return ::base::internal_error::Propagated{std::move(result).error()}; \
  lhs = std::move(*result)

// Deliberately ignoring an error is written this one way.
#define IGNORE_ERROR(expr) static_cast<void>(::base::internal_error::ErrorOf(expr))
