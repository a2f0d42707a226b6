#include "base/datafiles.h"
#include "base/file.h"
#include "base/json.h"
#include "selfup/selfup.h"

namespace selfup {

State ReadState(const std::string& data) {
  State s;
  auto json =
      base::ParseJson(base::ReadStateFile(base::JoinPath(data, base::datafiles::kUpdate), 1 << 20));
  if (!json.has_value() || !json->is_object()) return s;
  s.Trying = base::GetString(*json, "trying");
  s.Previous = base::GetString(*json, "previous");
  int64_t attempts = base::GetInt(*json, "attempts");
  s.Attempts = attempts > 0 && attempts < 1000000 ? static_cast<int>(attempts) : 0;
  s.Bad = base::GetStrings(*json, "bad");
  s.RolledBack = base::GetString(*json, "rolledBack");
  return s;
}

base::Error WriteState(const std::string& data, const State& s) {
  base::Json json = base::Json::object();
  if (!s.Trying.empty()) json["trying"] = s.Trying;
  if (!s.Previous.empty()) json["previous"] = s.Previous;
  if (s.Attempts != 0) json["attempts"] = s.Attempts;
  if (!s.Bad.empty()) json["bad"] = s.Bad;
  if (!s.RolledBack.empty()) json["rolledBack"] = s.RolledBack;
  return base::WriteFileAtomic(base::JoinPath(data, base::datafiles::kUpdate),
                               base::DumpJson(json) + "\n");
}

State Updater::load() const { return ReadState(Data); }

// The state file's write failures are ignored here: the next start reads
// what is there.
void Updater::save(const State& s) const { IGNORE_ERROR(WriteState(Data, s)); }

}  // namespace selfup
