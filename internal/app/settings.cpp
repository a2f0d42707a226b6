#include "app/settings.h"

#include <utility>

namespace app {
namespace {

using base::Json;

bool SetText(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = base::Field(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool SetTable(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = base::Field(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  bool clean = true;
  for (const auto& [k, value] : v->items()) {
    if (value.is_string()) {
      out[k] = value.get<std::string>();
    } else {
      clean = false;
    }
  }
  return clean;
}

}  // namespace

std::string EncodeSettings(const Settings& s) {
  Json out = Json::object();
  if (!s.Account.empty()) out["account"] = s.Account;
  if (s.Main) {
    Json m = Json::object();
    m["name"] = s.Main->Name;
    if (!s.Main->ID.empty()) m["id"] = s.Main->ID;
    if (!s.Main->Folder.empty()) m["folder"] = s.Main->Folder;
    if (!s.Main->Address.empty()) m["address"] = s.Main->Address;
    out["mainWorld"] = m;
  }
  if (!s.WorldServer.empty()) out["worldServer"] = s.WorldServer;
  if (!s.WorldToken.empty()) out["worldToken"] = s.WorldToken;
  if (!s.WorldKeys.empty()) out["worldKeys"] = s.WorldKeys;
  if (!s.ViaPrism.empty()) out["viaPrism"] = s.ViaPrism;
  return base::DumpJson(out, base::JsonStyle::kIndented);
}

bool DecodeSettings(std::string_view text, Settings& s) {
  auto parsed = base::ParseJson(text);
  const bool whole = parsed.has_value();
  Json v = whole ? std::move(*parsed) : base::ParseJsonPrefix(text);
  if (!v.is_object()) return false;
  bool clean = whole;
  clean &= SetText(v, "account", s.Account);
  if (const Json* m = base::Field(v, "mainWorld"); m && !m->is_null()) {
    if (m->is_object()) {
      MainWorld main = s.Main.value_or(MainWorld{});
      clean &= SetText(*m, "name", main.Name);
      clean &= SetText(*m, "id", main.ID);
      clean &= SetText(*m, "folder", main.Folder);
      clean &= SetText(*m, "address", main.Address);
      s.Main = main;
    } else {
      clean = false;
    }
  }
  clean &= SetText(v, "worldServer", s.WorldServer);
  clean &= SetText(v, "worldToken", s.WorldToken);
  clean &= SetTable(v, "worldKeys", s.WorldKeys);
  clean &= SetTable(v, "viaPrism", s.ViaPrism);
  return clean;
}

}  // namespace app
