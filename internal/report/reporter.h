// The usage reporter of the window process: events become JSON lines in
// reports/pending.jsonl; its sender rolls that file into batch files and
// posts them gzip-compressed to the report service. Batches wait on disk
// (8 MiB at most, the newest kept) until the service takes them.
//
//   report::Reporter r;
//   r.Dir = data + "/reports"; r.URL = ...; r.Key = ...; r.Version = ...;
//   if (auto err = r.Open(); !err.ok()) log->Printf("report: %s", err.text().c_str());
//   tasks.Go([&](const base::Context& ctx) { r.Event("app_open", ...); r.Run(ctx); });
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "report/recorder.h"
#include "web/http.h"

namespace report {

class Reporter : public Recorder {
 public:
  // Filled by the program entry before Open.
  std::string Dir;              // the reports folder
  std::string URL;              // where batches are posted; empty: batches are dropped as sent
  std::string Key;              // sent as X-Dovrel-Key
  std::string Version;          // the build version
  web::Client* HTTP = nullptr;  // null: the shared client
  std::shared_ptr<base::Logger> Log;  // null: nothing is logged
  base::Clock* Clock = nullptr;       // the time of events; null: the real clock

  // Makes Dir (0700) and reads or makes the copy identifier. Until it
  // succeeds, events are dropped.
  base::Error Open();

  void Event(std::string_view name, const Fields& fields) override;
  void SetAccount(std::string_view name) override;
  void Soon() override;

  // The sender: uploads 20 s after it starts, then 180 s after each upload,
  // and 3 s after a Soon. Returns when the context ends.
  void Run(const base::Context& ctx);
  // Rolls the pending events into a batch and uploads every batch, oldest
  // first; stops at the first failure and returns it.
  base::Error Flush(const base::Context& ctx);

  // This installation's copy identifier; empty until Open.
  std::string CopyID() const;

 private:
  base::Error send(const base::Context& ctx, const std::string& path);
  std::vector<std::string> batches() const;
  void trim(const std::vector<std::string>& sorted) const;
  base::Time now();

  mutable std::mutex mu_;  // account_, the pending file and its roll
  std::string copy_id_;
  std::string account_;
  std::string home_;
  std::string pending_;  // the pending file's path
  base::Signal wake_;
};

// The reports folder's total is trimmed to this, oldest batches first.
inline constexpr int64_t kMaxBatchBytes = 8 << 20;

}  // namespace report
