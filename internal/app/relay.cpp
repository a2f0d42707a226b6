// The relay mod's broker setting in each game folder a launch may use.
#include <cerrno>
#include <regex>

#include "app/play_internal.h"
#include "base/file.h"
#include "web/http.h"

namespace app {

using namespace std::chrono_literals;

namespace {

// Replaces every line the pattern matches with `line`, or adds it as a line
// of its own at the end.
std::string SetLine(const std::string& text, const std::regex& pattern, const std::string& line) {
  if (!std::regex_search(text, pattern)) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + line + "\n";
  }
  return std::regex_replace(text, pattern, line);
}

}  // namespace

base::Error writeE4mcBroker(const std::string& folder, const std::string& broker) {
  // The address goes between two quotes of a TOML text: anything that could
  // end the string or the line is refused rather than escaped.
  for (unsigned char c : broker) {
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
      return base::Errorf("broker address %s holds a quote, backslash or control character",
                          base::Quote(broker).c_str());
    }
  }
  const std::string dir = base::JoinPath(folder, "config/e4mc");
  RETURN_IF_ERROR(base::MakeDirs(dir, 0755));
  const std::string path = base::JoinPath(dir, "e4mc.toml");
  auto read = base::ReadFile(path, 1 << 20);
  const std::string old = read ? *read : "";
  static const std::regex kBroker("^brokerUrl[ \\t]*=[^\\n]*", std::regex::multiline);
  static const std::regex kUse("^useBroker[ \\t]*=[^\\n]*", std::regex::multiline);
  std::string text = SetLine(old, kBroker, "brokerUrl = \"" + broker + "\"");
  text = SetLine(text, kUse, "useBroker = true");
  if (read && text == old) return {};
  return base::WriteFileAtomic(path, text, 0644);
}

void App::setRelay(const base::Context& c, const std::string& folder) {
  std::string broker = Endpoints.PublicBroker;
  std::string store = worldServer();
  while (!store.empty() && store.back() == '/') store.pop_back();
  if (!store.empty()) {
    const std::string own = store + "/v1/relay";
    base::Context bounded = c.WithTimeout(3s);
    web::Request req;
    req.url = own;
    auto res = web::Client::Shared().Do(bounded, req);
    if (res) {
      const int status = (*res)->status();
      (*res)->Close();
      if (status == 200) broker = own;
    }
  }
  if (base::Error err = writeE4mcBroker(GameDir, broker); !err.ok()) {
    logf("relay settings: %s", err.text().c_str());
  }
  if (base::CleanPath(folder) == base::CleanPath(GameDir)) return;
  if (base::Error err = writeE4mcBroker(folder, broker); !err.ok()) {
    logf("relay settings: %s", err.text().c_str());
  }
}

}  // namespace app
