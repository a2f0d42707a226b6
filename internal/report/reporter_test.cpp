#include "report/reporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/platform.h"
#include "codec/hash.h"
#include "testing/fake_clock.h"
#include "testing/fake_reports.h"
#include "testing/temp_dir.h"

namespace report {
namespace {

using namespace std::chrono_literals;

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start().ok());
    r.Dir = dir.Join("reports");
    r.URL = service.url();
    r.Key = "veltrin-0123456789abcdef";
    r.Version = "2026.12.17-118";
    r.Clock = &clock;
  }

  std::string Pending() { return base::ReadStateFile(r.Dir + "/pending.jsonl"); }
  std::vector<std::string> Batches() {
    std::vector<std::string> out;
    for (const auto& e : base::ReadDir(r.Dir).value_or(std::vector<base::FileInfo>{})) {
      if (e.name.starts_with("batch-")) out.push_back(e.name);
    }
    return out;
  }
  // A batch file of n bytes made of whole lines, named by number.
  void PutBatch(int64_t number, size_t n) {
    std::string line = R"({"kind":"filler"})";
    std::string body;
    while (body.size() + line.size() + 1 <= n) body += line + "\n";
    body.resize(n, '\n');
    ASSERT_TRUE(
        base::WriteFileStraight(r.Dir + "/batch-" + std::to_string(number) + ".jsonl", body).ok());
  }

  testkit::TempDir dir;
  testkit::FakeReports service;
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock);
  Reporter r;
};

TEST_F(ReporterTest, OpenMakesThePrivateFolderAndKeepsTheCopyID) {
  r.Event("early", {});  // unopened: dropped
  r.Soon();
  ASSERT_TRUE(r.Open().ok());
  std::string id = r.CopyID();
  EXPECT_TRUE(codec::IsLowerHex(id, 16)) << id;
  EXPECT_EQ(base::ReadStateFile(r.Dir + "/copy-id"), id + "\n");
  EXPECT_EQ(base::Stat(r.Dir).value().mode, 0700u);
  EXPECT_EQ(base::Stat(r.Dir + "/copy-id").value().mode, 0600u);
  EXPECT_EQ(Pending(), "");

  Reporter again;
  again.Dir = r.Dir;
  ASSERT_TRUE(again.Open().ok());
  EXPECT_EQ(again.CopyID(), id);

  // White space only, or longer than any identifier: a new one, written back.
  for (const std::string& bad : {std::string(" \n\t"), std::string(5000, 'a')}) {
    ASSERT_TRUE(base::WriteFileStraight(r.Dir + "/copy-id", bad).ok());
    Reporter fresh;
    fresh.Dir = r.Dir;
    ASSERT_TRUE(fresh.Open().ok());
    EXPECT_TRUE(codec::IsLowerHex(fresh.CopyID(), 16));
    EXPECT_NE(fresh.CopyID(), id);
    EXPECT_EQ(base::ReadStateFile(r.Dir + "/copy-id"), fresh.CopyID() + "\n");
  }
  // A given identifier is trimmed.
  ASSERT_TRUE(base::WriteFileStraight(r.Dir + "/copy-id", "  feedfacefeedface \n").ok());
  Reporter given;
  given.Dir = r.Dir;
  ASSERT_TRUE(given.Open().ok());
  EXPECT_EQ(given.CopyID(), "feedfacefeedface");

  // A folder that cannot be made is the error; events are then dropped.
  dir.Put("file", "x");
  Reporter blocked;
  blocked.Dir = dir.Join("file/reports");
  EXPECT_FALSE(blocked.Open().ok());
  blocked.Event("x", {});
  EXPECT_EQ(blocked.CopyID(), "");
}

TEST_F(ReporterTest, EventsAppendOneLineEach) {
  ASSERT_TRUE(r.Open().ok());
  r.Event("first", {{"n", 1}});
  r.SetAccount("Steve");
  r.Event("second", {{"account", "mine"}});
  r.SetAccount("");
  r.Event("third", {{"account", "mine"}});
  EXPECT_EQ(base::Stat(r.Dir + "/pending.jsonl").value().mode, 0600u);

  std::vector<base::Json> lines;
  std::string text = Pending();
  ASSERT_TRUE(text.ends_with("\n"));
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    lines.push_back(base::ParseJson(text.substr(at, nl - at)).value());
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["kind"], "first");
  EXPECT_EQ(lines[0]["copy"], r.CopyID());
  EXPECT_EQ(lines[0]["v"], "2026.12.17-118");
  EXPECT_EQ(lines[0]["os"], base::kOS);
  EXPECT_FALSE(lines[0].contains("account"));
  EXPECT_EQ(lines[1]["account"], "Steve");
  EXPECT_EQ(lines[2]["account"], "mine");
}

TEST_F(ReporterTest, ManyWritersNeverTearALine) {
  ASSERT_TRUE(r.Open().ok());
  std::vector<std::thread> threads;
  const std::string big(3000, 'x');
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) r.Event("e", {{"t", t}, {"text", big}, {"i", i}});
    });
  }
  for (auto& t : threads) t.join();
  std::string text = Pending();
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); lines++) {
    size_t nl = text.find('\n', at);
    ASSERT_TRUE(base::ParseJson(text.substr(at, nl - at)).has_value());
    at = nl + 1;
  }
  EXPECT_EQ(lines, 400u);
}

TEST_F(ReporterTest, FlushSendsOldBatchesFirstAndDeletesWhatWasTaken) {
  ASSERT_TRUE(r.Open().ok());
  PutBatch(1000, 100);
  r.Event("now", {{"n", 1}});
  ASSERT_TRUE(r.Flush(ctx).ok());
  auto ups = service.Uploads();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].lines[0], R"({"kind":"filler"})");
  EXPECT_NE(ups[1].lines[0].find(R"("kind":"now")"), std::string::npos);
  EXPECT_EQ(ups[1].method, "POST");
  EXPECT_EQ(ups[1].path, "/v1/events");
  EXPECT_EQ(ups[1].Header("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(ups[1].Header("Content-Encoding"), "gzip");
  EXPECT_EQ(ups[1].Header("X-Dovrel-Key"), "veltrin-0123456789abcdef");
  EXPECT_EQ(ups[1].Header("User-Agent"), "skerrow/2026.12.17-118");
  EXPECT_TRUE(Batches().empty());
  EXPECT_FALSE(base::Exists(r.Dir + "/pending.jsonl"));

  // Nothing pending: no batch, no upload; an empty pending file stays.
  ASSERT_TRUE(base::WriteFileStraight(r.Dir + "/pending.jsonl", "").ok());
  ASSERT_TRUE(r.Flush(ctx).ok());
  EXPECT_EQ(service.Uploads().size(), 2u);
  EXPECT_TRUE(base::Exists(r.Dir + "/pending.jsonl"));
}

TEST_F(ReporterTest, AnswersOfTheService) {
  ASSERT_TRUE(r.Open().ok());
  PutBatch(1000, 50);
  PutBatch(2000, 50);
  // The first refused: neither is deleted and the second is not tried.
  service.Answer({503});
  base::Error err = r.Flush(ctx);
  EXPECT_EQ(err.text(), "sending reports: 503 Service Unavailable");
  EXPECT_EQ(service.Uploads().size(), 1u);
  EXPECT_EQ(Batches().size(), 2u);

  // Any 2xx is taken; a refusal of the second keeps only the second.
  service.Answer({202, 400});
  EXPECT_EQ(r.Flush(ctx).text(), "sending reports: 400 Bad Request");
  EXPECT_EQ(Batches(), std::vector<std::string>{"batch-2000.jsonl"});
  ASSERT_TRUE(r.Flush(ctx).ok());
  EXPECT_TRUE(Batches().empty());

  // A reply that never ends is not read to its end: the flush comes back.
  service.EndlessReply(true);
  PutBatch(3000, 50);
  ASSERT_TRUE(r.Flush(ctx).ok());
  EXPECT_TRUE(Batches().empty());

  // No address: batches count as delivered.
  service.EndlessReply(false);
  size_t before = service.Uploads().size();
  r.URL = "";
  PutBatch(4000, 50);
  ASSERT_TRUE(r.Flush(ctx).ok());
  EXPECT_TRUE(Batches().empty());
  EXPECT_EQ(service.Uploads().size(), before);
}

TEST_F(ReporterTest, AStalledServiceIsGivenUpAfterAMinute) {
  ASSERT_TRUE(r.Open().ok());
  PutBatch(1000, 50);
  service.Stall();
  base::Error err;
  base::Task flush([&] { err = r.Flush(ctx); });
  while (service.Uploads().empty()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(60s);
  flush.Join();
  service.Release();
  EXPECT_TRUE(err.Is(base::ErrDeadlineExceeded)) << err.text();
  EXPECT_EQ(Batches().size(), 1u);
}

TEST_F(ReporterTest, TwoRollsInOneTickKeepBoth) {
  ASSERT_TRUE(r.Open().ok());
  r.URL = service.url();
  service.Answer({500, 500, 500, 500});
  r.Event("a", {});
  EXPECT_FALSE(r.Flush(ctx).ok());
  r.Event("b", {});
  EXPECT_FALSE(r.Flush(ctx).ok());  // the clock did not move
  auto names = Batches();
  ASSERT_EQ(names.size(), 2u);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   testkit::FakeClock::DefaultStart().time_since_epoch())
                   .count();
  EXPECT_EQ(names[0], "batch-" + std::to_string(ns) + ".jsonl");
  EXPECT_EQ(names[1], "batch-" + std::to_string(ns + 1) + ".jsonl");
  EXPECT_NE(base::ReadStateFile(r.Dir + "/" + names[0]).find(R"("kind":"a")"), std::string::npos);
  EXPECT_NE(base::ReadStateFile(r.Dir + "/" + names[1]).find(R"("kind":"b")"), std::string::npos);
}

TEST_F(ReporterTest, TrimKeepsTheNewestEightMiB) {
  ASSERT_TRUE(r.Open().ok());
  service.Answer({500});
  PutBatch(1, 3 << 20);
  PutBatch(2, 3 << 20);
  PutBatch(3, 3 << 20);
  EXPECT_FALSE(r.Flush(ctx).ok());
  EXPECT_EQ(Batches(), (std::vector<std::string>{"batch-2.jsonl", "batch-3.jsonl"}));

  // Exactly 8 MiB is kept whole.
  for (const auto& name : Batches()) ASSERT_EQ(::unlink((r.Dir + "/" + name).c_str()), 0);
  PutBatch(1, 4 << 20);
  PutBatch(2, (4 << 20) - 100);
  PutBatch(3, 100);
  service.Answer({500});
  EXPECT_FALSE(r.Flush(ctx).ok());
  EXPECT_EQ(Batches().size(), 3u);
  PutBatch(4, 1);
  service.Answer({500});
  EXPECT_FALSE(r.Flush(ctx).ok());
  EXPECT_EQ(Batches(),
            (std::vector<std::string>{"batch-2.jsonl", "batch-3.jsonl", "batch-4.jsonl"}));
}

TEST_F(ReporterTest, TheFirstUploadComesTwentySecondsIn) {
  ASSERT_TRUE(r.Open().ok());
  r.Event("one", {});
  base::Context run_ctx = ctx.WithCancel();
  base::Task sender([&] { r.Run(run_ctx); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(19s);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(service.Uploads().empty());
  clock.Advance(1s);
  for (int i = 0; i < 5000 && service.Uploads().empty(); i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(service.Uploads().size(), 1u);
  run_ctx.Cancel();
}

TEST_F(ReporterTest, SenderTimes) {
  ASSERT_TRUE(r.Open().ok());
  const std::string log_path = dir.Join("launcher.log");
  r.Log = base::Logger::Open(log_path, false).value();
  base::Context run_ctx = ctx.WithCancel();
  auto uploads = [&] { return service.Uploads().size(); };
  // Moves the clock on in steps until the n-th upload arrives; the fake
  // time that took.
  auto step_until = [&](size_t n, base::Duration step) {
    base::Time from = clock.Now();
    for (int i = 0; i < 2000 && uploads() < n; i++) {
      clock.Advance(step);
      // No timer left: the sender's went off and it is uploading in real
      // time, so the clock waits for that instead of running ahead of it.
      int wait_ms = clock.Pending() == 0 ? 5000 : 5;
      for (int j = 0; j < wait_ms && uploads() < n; j++) std::this_thread::sleep_for(1ms);
    }
    return clock.Now() - from;
  };
  // Waits (in real time) for the flush to end and the next wait to begin.
  auto settled = [&](bool failed) {
    for (int i = 0; i < 5000; i++) {
      bool done = failed ? base::ReadStateFile(log_path).find("report: ") != std::string::npos
                         : Batches().empty();
      if (done) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(clock.WaitForTimers(1));
  };

  // Signals before the sender takes one are one: an upload 3 s after it,
  // then the beat of 180 s.
  r.Event("one", {});
  r.Soon();
  r.Soon();
  base::Task sender([&] { r.Run(run_ctx); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  base::Duration took = step_until(1, 100ms);
  EXPECT_EQ(uploads(), 1u);
  EXPECT_GE(took, 3s);
  EXPECT_LE(took, 3500ms);
  settled(false);
  r.Event("two", {});
  took = step_until(2, 1s);
  EXPECT_EQ(uploads(), 2u);
  EXPECT_GE(took, 179s);
  EXPECT_LE(took, 181s);

  // An event recorded just after a signal goes with its upload.
  settled(false);
  r.Soon();
  r.Event("failed", {});
  took = step_until(3, 100ms);
  EXPECT_EQ(uploads(), 3u);
  EXPECT_GE(took, 3s);
  EXPECT_LE(took, 3500ms);
  ASSERT_EQ(service.Uploads()[2].lines.size(), 1u);
  EXPECT_NE(service.Uploads()[2].lines[0].find(R"("kind":"failed")"), std::string::npos);
  settled(false);

  // A failed upload is logged and tried again on the next beat.
  r.Event("three", {});
  service.Answer({500});
  step_until(4, 1s);
  EXPECT_EQ(uploads(), 4u);
  settled(true);
  EXPECT_NE(
      base::ReadStateFile(log_path).find("report: sending reports: 500 Internal Server Error"),
      std::string::npos);
  took = step_until(5, 1s);
  ASSERT_EQ(uploads(), 5u);
  EXPECT_GE(took, 179s);
  EXPECT_EQ(service.Uploads()[4].lines, service.Uploads()[3].lines);

  run_ctx.Cancel();
  sender.Join();
}

}  // namespace
}  // namespace report
