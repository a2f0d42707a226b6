// The hub's settings file, "settings.json" in the data directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/records.h"
#include "base/json.h"

namespace app {

// JSON keys in brackets; a field with an empty value is left out.
struct Settings {
  std::string Account;                           // ("account") the current account
  std::optional<MainWorld> Main;                 // ("mainWorld") only ever as read
  std::string WorldServer;                       // ("worldServer") only ever as read
  std::string WorldToken;                        // ("worldToken") only ever as read
  std::map<std::string, std::string> WorldKeys;  // ("worldKeys") account to store key
  std::map<std::string, std::string> ViaPrism;   // ("viaPrism") account to Prism profile UUID

  bool operator==(const Settings&) const = default;
};

// The file's text: two-space indent, keys in the order above.
std::string EncodeSettings(const Settings& s);

// Reads leniently into s: keys match regardless of case, unknown keys and
// values of another type are passed over, and a text that ends or goes
// wrong keeps what was read before. False when the text was not whole and
// well-formed (then the file is worth keeping aside before it is replaced).
bool DecodeSettings(std::string_view text, Settings& s);

}  // namespace app
