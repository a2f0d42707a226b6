// One event line: the caller's fields with the envelope, secrets hidden,
// written as Go writes a map (keys in byte order).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "report/recorder.h"

namespace report {

struct Envelope {
  std::string_view kind;
  base::Time t;
  std::string_view copy;
  std::string_view version;
  std::string_view account;  // empty: no "account" member
  std::string_view home;     // written "~" in texts; empty or "/": left alone
};

// The line without its line feed; none when the fields cannot be written
// (not an object, or a float that is not finite).
std::optional<std::string> EventLine(const Fields& fields, const Envelope& env);

// Local time in RFC 3339 with up to nine fraction digits, trailing zeros
// dropped, "Z" for a zero offset: "2026-12-26T11:00:00.25+01:00".
std::string Rfc3339(base::Time t);

// The text with tokens and the home folder hidden: JWT-like texts, bearer
// tokens and the values of access, refresh and client token keys become
// "[hidden]", the home folder "~".
std::string Redact(std::string_view text, std::string_view home);

}  // namespace report
