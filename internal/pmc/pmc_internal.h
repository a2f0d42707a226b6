// The pieces of the driver wrapper that its operations share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "pmc/pmc.h"

namespace pmc {

// The driver image this build carries: linked from the pmc_image library
// (VELTRIN_DRIVER_IMAGE, none by default) or from a test's image; empty in a
// build without one.
std::string_view driverImage();

// One line of machine output: the kind and its fields, pointing into the
// line (or into scratch, for fields that held escapes), so valid only while
// the line is.
struct Event {
  std::string_view kind;
  std::vector<std::string_view> fields;
  std::string scratch;
};

// Parses a line into ev, reusing its storage: trailing carriage returns
// dropped, split at every tab, and in each field \n and \t unescaped (and
// nothing else).
void ParseLine(std::string_view line, Event& ev);

// The fields joined by single spaces.
std::string Joined(const std::vector<std::string_view>& fields);

// A log text cut to its first 300 bytes followed by "…" when longer.
std::string shortText(std::string_view s);

// Passes on only the first n bytes it is given and reports every write as
// complete, so that a chatty driver never blocks or fails on its errors.
class limited : public base::Writer {
 public:
  explicit limited(size_t n) : n_(n) {}
  base::Error Write(std::string_view data) override;
  const std::string& kept() const { return kept_; }

 private:
  size_t n_;
  std::string kept_;
};

inline constexpr size_t kStderrKept = 64 << 10;

// The common part of every command line.
std::vector<std::string> baseArgs(const PMC& p);
// Writes to the wrapper's log, when it has one.
void logf(const PMC& p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

using Handler = std::function<void(const Event&)>;

// Runs the driver with the common part and args: each event goes to the
// handler; a clean exit is a success whatever error events came, any other
// an Error. `started` gets the process once it runs, and null before it goes.
base::Error run(const base::Context& ctx, const PMC& p, const std::vector<std::string>& args,
                const Handler& handler,
                const std::function<void(proc::Process*)>& started = nullptr);

// The arguments of a launch after the common part, in their order.
std::vector<std::string> launchArgs(const Start& s);

// Process helpers; they never start the driver.
base::Result<uint64_t> startTime(pid_t pid, const ProcessTools& tools);
bool alive(pid_t pid, const ProcessTools& tools);
bool isJava(pid_t pid, const ProcessTools& tools);
pid_t findByArg(const std::string& marker, const ProcessTools& tools);
// SIGKILL to the children pgrep lists, then to the process; failures ignored.
void closeTree(pid_t pid, const ProcessTools& tools);

}  // namespace pmc
