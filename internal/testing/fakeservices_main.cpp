// fakeservices: the maker's update server and report service on 127.0.0.1
// for end-to-end runs (testkit::FakeUpdates and testkit::FakeReports).
//
//   fakeservices [--port-file F]
//
// Prints {"updateBase": ..., "reportURL": ...} as its first line, writes
// "updates PORT" and "reports PORT" as two lines to F (whole or not at all)
// and serves until SIGINT or SIGTERM. Each line on standard input is a
// control line, answered by one JSON line ({"error": ...} when it cannot be
// done):
//
//   offer VERSION FILE   the release record offers FILE's bytes as VERSION,
//                        served at /builds/VERSION
//   withdraw             the record answered 404 again
//   record-status N      the record answered with status N
//   slow on|off          build files sent in small pieces, slowly
//   hits PATH            requests of a path so far ("/builds/VERSION", or
//                        "record" for the release record)
//   answer N...          the next uploads of reports answered N, in order
//   uploads              every upload: path, status, its headers, its events
//   events [KIND]        every event received (only those of one kind)
//
// The end of standard input leaves the services serving.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "testing/control_lines.h"
#include "testing/fake_reports.h"
#include "testing/fake_updates.h"

namespace {

using base::Json;

Json Error(const std::string& text) { return {{"error", text}}; }

// A status of 100 to 599, or 0.
int Status(const std::string& word) {
  if (word.size() != 3 || word.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int n = std::stoi(word);
  return n >= 100 && n <= 599 ? n : 0;
}

// The port of "http://127.0.0.1:PORT/...".
std::string PortOf(const std::string& url) {
  const size_t colon = url.rfind(':');
  const size_t slash = url.find('/', colon);
  return url.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
}

// An upload's lines as JSON values; a line that is not one as its text.
Json Events(const testkit::FakeReports::Upload& up, const std::string& kind = {}) {
  Json out = Json::array();
  for (const std::string& line : up.lines) {
    if (line.empty()) continue;
    auto j = base::ParseJson(line);
    if (!kind.empty() && (!j || !j->is_object() || base::GetString(*j, "kind") != kind)) continue;
    out.push_back(j ? *j : Json(line));
  }
  return out;
}

struct Control {
  testkit::FakeUpdates& updates;
  testkit::FakeReports& reports;

  Json Answer(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return Error("empty control line");
    const std::string& verb = w[0];
    if (verb == "offer" && w.size() == 3) {
      auto bytes = base::ReadFile(w[2], 512 << 20);
      if (!bytes) return Error("offer: " + bytes.error().text());
      const std::string record = updates.Record(w[1], w[1], *bytes);
      updates.PutBuild(w[1], std::move(*bytes));
      updates.SetRecord(record);
      return {{"ok", true}, {"record", *base::ParseJson(record)}};
    }
    if (verb == "withdraw" && w.size() == 1) {
      updates.SetRecordStatus(404);
      return {{"ok", true}};
    }
    if (verb == "record-status" && w.size() == 2 && Status(w[1])) {
      updates.SetRecordStatus(Status(w[1]));
      return {{"ok", true}, {"status", Status(w[1])}};
    }
    if (verb == "slow" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
      updates.SetSlow(w[1] == "on");
      return {{"ok", true}, {"slow", w[1] == "on"}};
    }
    if (verb == "hits" && w.size() == 2) {
      return {{"hits", updates.Hits(w[1] == "record" ? updates.record_path() : w[1])}};
    }
    if (verb == "answer" && w.size() >= 2) {
      std::vector<int> statuses;
      for (size_t i = 1; i < w.size(); ++i) {
        if (!Status(w[i])) return Error("answer: " + w[i] + " is not a status");
        statuses.push_back(Status(w[i]));
      }
      reports.Answer(statuses);
      return {{"ok", true}, {"statuses", statuses}};
    }
    if (verb == "uploads" && w.size() == 1) {
      Json list = Json::array();
      for (const auto& up : reports.Uploads()) {
        Json headers = Json::object();
        for (const auto& [k, v] : up.headers) headers[k] = v;
        list.push_back({{"path", up.path},
                        {"status", up.status},
                        {"headers", headers},
                        {"events", Events(up)}});
      }
      return {{"uploads", list}};
    }
    if (verb == "events" && w.size() <= 2) {
      Json list = Json::array();
      for (const auto& up : reports.Uploads()) {
        for (Json& e : Events(up, w.size() == 2 ? w[1] : "")) list.push_back(std::move(e));
      }
      return {{"events", list}};
    }
    return Error("unknown control line: " + line +
                 " (offer VERSION FILE, withdraw, record-status N, slow on|off, hits PATH, "
                 "answer N..., uploads, events [KIND])");
  }
};

int Usage() {
  std::fprintf(stderr, "usage: fakeservices [--port-file F]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  if (argc == 3 && std::string(argv[1]) == "--port-file" && *argv[2]) {
    port_file = argv[2];
  } else if (argc != 1) {
    return Usage();
  }
  // Before the servers' threads start: they must not take the signals.
  testkit::ControlLines lines("fakeservices");
  if (!lines.ok()) return 1;

  testkit::FakeUpdates updates;
  testkit::FakeReports reports;
  base::Error err = updates.Start();
  if (err.ok()) err = reports.Start();
  if (!err.ok()) {
    std::fprintf(stderr, "fakeservices: %s\n", err.text().c_str());
    return 1;
  }
  if (!port_file.empty()) {
    const std::string ports =
        "updates " + PortOf(updates.base()) + "\nreports " + PortOf(reports.url()) + "\n";
    if (err = base::WriteFileAtomic(port_file, ports); !err.ok()) {
      std::fprintf(stderr, "fakeservices: %s\n", err.text().c_str());
      return 1;
    }
  }
  testkit::SayJson({{"updateBase", updates.base()}, {"reportURL", reports.url()}});

  Control control{updates, reports};
  return lines.Serve([&](const std::string& line) { return control.Answer(line); });
}
