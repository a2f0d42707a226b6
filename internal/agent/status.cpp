#include "agent/status.h"

#include "agent/processes.h"
#include "base/file.h"
#include "base/json.h"

namespace agent {

std::string EncodeStatus(const Status& status) {
  base::Json j = base::Json::object();
  j["written"] = keeper::TimeText(status.Written);
  if (!status.Busy.empty()) j["busy"] = status.Busy;
  base::Json worlds = base::Json::array();
  for (const keeper::State& s : status.Worlds) worlds.push_back(keeper::StateToJson(s));
  j["worlds"] = std::move(worlds);
  return base::DumpJson(j, base::JsonStyle::kCompact);
}

void WriteStatus(const std::string& data, const Status& status) {
  if (!base::MakeDirs(CopiesDir(data), base::kFolderMode).ok()) return;
  IGNORE_ERROR(base::WriteFileAtomic(StatusFile(data), EncodeStatus(status), base::kSharedFile));
}

std::optional<Status> ReadStatus(const std::string& data) {
  auto text = base::ReadFile(StatusFile(data));
  if (!text) return std::nullopt;
  auto j = base::ParseJson(*text);
  if (!j || !j->is_object()) return std::nullopt;
  Status status;
  if (auto written = keeper::ParseTimeText(base::GetString(*j, "written"))) {
    status.Written = *written;
  }
  status.Busy = base::GetString(*j, "busy");
  if (const base::Json* worlds = base::Field(*j, "worlds"); worlds && worlds->is_array()) {
    for (const base::Json& w : *worlds) {
      if (w.is_object()) status.Worlds.push_back(keeper::StateFromJson(w));
    }
  }
  return status;
}

std::pair<std::string, bool> Line(const std::vector<keeper::State>& worlds,
                                  const std::string& busy) {
  for (const keeper::State& s : worlds) {
    if (!s.Problem.empty()) return {s.World.Name + ": " + s.Problem, true};
  }
  if (!busy.empty()) {
    for (const keeper::State& s : worlds) {
      if (s.World.ID() == busy) return {"Backing up " + s.World.Name + "\u2026", false};
    }
  }
  for (const keeper::State& s : worlds) {
    if (s.Waiting == "game open" && s.Copies == 0) {
      return {s.World.Name + " gets backed up when Minecraft closes", false};
    }
  }
  // A world without a copy is not backed up, whatever it waits for.
  for (const keeper::State& s : worlds) {
    if (s.Copies == 0) return {s.World.Name + " isn't backed up yet", false};
  }
  if (worlds.empty()) return {"No Minecraft worlds on this computer yet", false};
  if (worlds.size() == 1) return {worlds[0].World.Name + " is backed up", false};
  return {base::Sprintf("All %zu worlds are backed up", worlds.size()), false};
}

}  // namespace agent
