// What the rest of the window process calls to record usage events: the
// one reporter, or nothing at all in tests of callers.
//
//   report->Event("world_save", {{"ms", 812}, {"error", report::Clip(err, 2000)}});
//   report->Soon();  // after a failure event: upload within seconds
#pragma once

#include <string_view>

#include "base/json.h"

namespace report {

// An event's flat map of fields: texts, booleans, integers and floats.
using Fields = base::Json;

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Records one event; never fails visibly. The fields are copied.
  virtual void Event(std::string_view name, const Fields& fields) = 0;
  // The player name that later events carry as "account"; empty: none.
  virtual void SetAccount(std::string_view name) = 0;
  // Asks for an early upload; never blocks.
  virtual void Soon() = 0;
};

// Records nothing.
class NoReports : public Recorder {
 public:
  void Event(std::string_view, const Fields&) override {}
  void SetAccount(std::string_view) override {}
  void Soon() override {}
};

}  // namespace report
