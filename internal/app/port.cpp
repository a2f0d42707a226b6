// The two questions another process asks a running window: come to the
// front, and leave.
#include <charconv>
#include <string_view>

#include "app/app.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "invite/listener.h"

namespace app {

int WindowPort(const std::string& data) {
  auto text = base::ReadFile(base::JoinPath(data, base::datafiles::kRunningPort), 64);
  if (!text) return 0;
  std::string_view digits = base::TrimSpace(*text);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return port;
}

bool AlreadyRunning(const std::string& data) { return invite::AskRaise(WindowPort(data)); }

int AskLeave(const std::string& data) {
  invite::LeaveAnswer answer = invite::AskLeave(WindowPort(data));
  if (!answer.reached) return 0;
  return answer.refused ? 2 : 1;
}

}  // namespace app
