#include <algorithm>
#include <map>

#include "base/datafiles.h"
#include "base/file.h"
#include "storage/storage.h"

namespace storage {

namespace {

std::string connPath(const std::string& data) {
  return base::JoinPath(data, base::datafiles::kStorage);
}

// Why storage.json cannot be used; ok when it reads as a JSON object or is
// not there at all.
base::Error damage(const std::string& data, base::Json* out = nullptr) {
  auto text = base::ReadFile(connPath(data), 1 << 20);
  if (!text) return text.error().IsNotExist() ? base::Error() : text.error();
  auto j = base::ParseJson(*text);
  if (!j) return j.error();
  if (!j->is_object()) return base::Error::New("not a JSON object");
  if (out) *out = std::move(*j);
  return {};
}

// An unreadable storage.json may still hold the only copy of a key: it is
// moved to storage.json.bad (replacing an older one) before anything is
// written in its place, and never overwritten.
base::Error keepDamaged(const std::string& data, const base::Error& why, base::Logger* log) {
  const std::string bad = connPath(data) + ".bad";
  base::Error moved = base::Rename(connPath(data), bad);
  if (log && moved.ok()) {
    log->Printf("backups: storage.json could not be read (%s); kept as %s", why.text().c_str(),
                bad.c_str());
  } else if (log) {
    log->Printf("backups: storage.json could not be read (%s) nor kept aside: %s",
                why.text().c_str(), moved.text().c_str());
  }
  return moved;
}

// The settings file's part that a connection can be made from.
struct SettingsKeys {
  std::string account;
  std::string server;
  std::map<std::string, std::string> keys;  // account -> world store key, sorted by account
};

base::Result<SettingsKeys> readSettings(const std::string& data) {
  ASSIGN_OR_RETURN(auto text, base::ReadFile(base::JoinPath(data, base::datafiles::kSettings)));
  ASSIGN_OR_RETURN(auto j, base::ParseJson(text));
  if (!j.is_object()) return base::Fail(base::Error::New("settings: not an object"));
  SettingsKeys s;
  s.account = base::GetString(j, "account");
  s.server = base::GetString(j, "worldServer");
  if (const base::Json* keys = base::Field(j, "worldKeys"); keys && keys->is_object()) {
    for (const auto& [account, key] : keys->items()) {
      if (key.is_string()) s.keys[account] = key.get<std::string>();
    }
  }
  return s;
}

}  // namespace

base::Json ToJson(const Conn& c) {
  base::Json j = {{"server", c.Server}, {"key", c.Key}};
  if (!c.Name.empty()) j["name"] = c.Name;
  if (c.Since != 0) j["since"] = c.Since;
  return j;
}

Conn ConnFromJson(const base::Json& j) {
  Conn c;
  c.Server = base::GetString(j, "server");
  c.Key = base::GetString(j, "key");
  c.Name = base::GetString(j, "name");
  c.Since = base::GetInt(j, "since");
  return c;
}

Conn Load(const std::string& data, base::Logger* log, std::string_view default_server) {
  base::Json j;
  if (base::Error why = damage(data, &j); !why.ok()) {
    if (!keepDamaged(data, why, log).ok()) return {};
  } else if (j.is_object()) {
    return ConnFromJson(j);
  }

  auto settings = readSettings(data);
  if (!settings) return {};
  std::string account = settings->account;
  std::string key;
  if (auto it = settings->keys.find(account); it != settings->keys.end()) key = it->second;
  if (key.empty()) {
    // Another account's key: the first by name, so that every start picks
    // the same one.
    auto it = std::find_if(settings->keys.begin(), settings->keys.end(),
                           [](const auto& entry) { return !entry.second.empty(); });
    if (it == settings->keys.end()) return {};
    if (log) {
      log->Printf("backups: %s has no world store key, using the key of %s",
                  base::Quote(account).c_str(), base::Quote(it->first).c_str());
    }
    account = it->first;
    key = it->second;
  }

  Conn c;
  c.Server = settings->server.empty() ? std::string(default_server) : settings->server;
  c.Key = key;
  c.Name = account;
  IGNORE_ERROR(Save(data, c));
  return c;
}

base::Error Save(const std::string& data, const Conn& conn) {
  if (base::Error why = damage(data); !why.ok()) {
    if (base::Error kept = keepDamaged(data, why, nullptr); !kept.ok()) {
      return base::Wrap(kept, "storage.json could not be read and is not overwritten");
    }
  }
  return base::Wrap(
      base::WriteFileAtomic(connPath(data), base::DumpJson(ToJson(conn)), base::kPrivateFile),
      "save storage.json");
}

}  // namespace storage
