#include "base/strings.h"
#include "pmc/pmc_internal.h"
#include "proc/proc.h"

namespace pmc {

const base::Error ErrNoDriver = base::Error::New("this build has no portablemc inside");

bool Error::Offline() const {
  std::string msg = base::ToLowerASCII(Msg);
  for (const char* word : {"dns", "connect", "network", "timed out", "unreachable", "resolve"}) {
    if (msg.find(word) != std::string::npos) return true;
  }
  return false;
}

base::Error run(const base::Context& ctx, const PMC& p, const std::vector<std::string>& args,
                const Handler& handler, const std::function<void(proc::Process*)>& started) {
  if (p.Exe.empty()) return ErrNoDriver;
  std::vector<std::string> argv = baseArgs(p);
  argv.insert(argv.end(), args.begin(), args.end());

  limited err_out(kStderrKept);
  std::vector<std::string> error_lines;
  Event ev;
  proc::Streams streams;
  streams.err = &err_out;
  streams.on_line = [&](std::string_view line) {
    ParseLine(line, ev);
    if (ev.kind.starts_with("error_")) {
      std::string text(ev.kind);
      if (!ev.fields.empty()) text += " " + Joined(ev.fields);
      error_lines.push_back(std::move(text));
    }
    if (handler) handler(ev);
  };
  proc::Options opts;
  opts.dir = p.MainDir;
  auto process = proc::Process::Start(ctx, argv, opts, std::move(streams));
  if (!process) return process.error();
  if (started) started(process->get());
  base::Error exit = (*process)->Wait();
  if (started) started(nullptr);
  if (exit.ok()) return {};

  Error failure;
  failure.Lines = std::move(error_lines);
  for (size_t i = 0; i < failure.Lines.size(); i++) {
    if (i) failure.Msg += "; ";
    failure.Msg += failure.Lines[i];
  }
  if (failure.Lines.empty()) failure.Msg = std::string(base::TrimSpace(err_out.kept()));
  failure.Err = exit;
  std::string text = "portablemc: " + failure.Msg + " (" + exit.text() + ")";
  return base::Error::WithPayload(std::move(failure), std::move(text), exit);
}

}  // namespace pmc
