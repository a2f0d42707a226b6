#include "testing/line_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace testkit {

using namespace std::chrono_literals;

base::Error LineProgram::LockedWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  out_.append(data);
  return {};
}

std::string LineProgram::LockedWriter::str() {
  std::lock_guard lock(mu_);
  return out_;
}

LineProgram::~LineProgram() {
  if (run_) run_->Kill();
  if (waiter_.joinable()) waiter_.join();
}

void LineProgram::Start(const std::vector<std::string>& argv, const proc::Options& opts) {
  proc::Streams streams;
  streams.on_line = [this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    cv_.notify_all();
  };
  streams.err = &stderr_;
  streams.write_input = true;
  auto run = proc::Process::Start(base::Context::Background(), argv, opts, std::move(streams));
  ASSERT_TRUE(run) << run.error().text();
  run_ = std::move(*run);
  waiter_ = std::thread([this] {
    base::Error exit = run_->Wait();
    std::lock_guard lock(mu_);
    exit_ = std::move(exit);
    ended_ = true;
    cv_.notify_all();
  });
}

std::string LineProgram::Line() {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, 10s, [this] { return !lines_.empty() || ended_; });
  if (lines_.empty()) return "";
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

base::Json LineProgram::Ask(const std::string& line) {
  EXPECT_TRUE(run_ && run_->Write(line + "\n").ok()) << line;
  const std::string answer = Line();
  auto j = base::ParseJson(answer);
  EXPECT_TRUE(j && j->is_object()) << line << " -> " << answer << "\n" << err();
  return j && j->is_object() ? *j : base::Json();
}

void LineProgram::CloseInput() {
  if (run_) run_->CloseInput();
}

bool LineProgram::Signal(int sig) { return run_ && proc::Kill(run_->pid(), sig).ok(); }

bool LineProgram::WaitEnd() {
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 10s, [this] { return ended_; })) return false;
  }
  if (waiter_.joinable()) waiter_.join();
  return true;
}

std::string LineProgram::err() { return stderr_.str(); }

}  // namespace testkit
