#include "sidecar/child_events.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace pellix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds threads back until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

ProcessOptions shell(const std::string& script) {
  ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

std::vector<ProcessEvent> drain(ProcessEventStream& events) {
  std::vector<ProcessEvent> all;
  while (std::optional<ProcessEvent> event = events.next()) all.push_back(std::move(*event));
  return all;
}

std::vector<std::string> bytes_of(const std::vector<ProcessEvent>& events, SidecarEventKind kind) {
  std::vector<std::string> out;
  for (const ProcessEvent& event : events) {
    if (event.kind == kind) out.push_back(event.bytes);
  }
  return out;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The pipes this process holds a descriptor of, by their link text ("pipe:[inode]").
std::set<std::string> our_pipes() {
  std::set<std::string> pipes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("pipe:")) pipes.insert(target);
  }
  return pipes;
}

TEST(ChildEvents, EverythingTheChildWroteArrivesHoweverLateTheReadersRun) {
  // The readers start only once the stream is already waiting for output after the exit, and
  // there is no grace: only the output the child itself wrote may hold the end back. The output
  // stays below a pipe's capacity, so the child ends with none of it read.
  auto gate = std::make_shared<Gate>();
  EventStreamSettings settings;
  settings.grace = 0ms;
  settings.before_reading = [gate] { gate->wait(); };
  settings.waiting_after_exit = [gate] { gate->open(); };
  Result<ChildWithEvents> child = start_with_events(
      shell("i=0; while [ $i -lt 2000 ]; do echo \"{\\\"line\\\": $i}\"; i=$((i+1)); done; "
            "printf '}'; echo warning >&2; exit 3"),
      settings);
  ASSERT_TRUE(child.ok()) << child.error();
  std::vector<ProcessEvent> events = drain(*child->events);
  gate->open();

  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) expected.push_back("{\"line\": " + std::to_string(i) + "}\n");
  expected.push_back("}");
  EXPECT_EQ(bytes_of(events, SidecarEventKind::Stdout), expected);
  EXPECT_EQ(bytes_of(events, SidecarEventKind::Stderr), std::vector<std::string>{"warning\n"});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, SidecarEventKind::Terminated);
  EXPECT_EQ(events.back().code, 3);
}

TEST(ChildEvents, PipesAGrandchildHoldsAreClosedAndTheReadersGoneAtTheEnd) {
  // The child starts a grandchild that keeps its output pipes, says the grandchild's id and ends
  // with its last line unfinished. The chatty grandchild writes to standard error without pause,
  // so that pipe is never empty.
  struct Case {
    const char* name;
    const char* grandchild;
    std::chrono::milliseconds grace;
  } cases[] = {
      {"quiet", "sleep 30 &", kOutputGraceAfterExit},
      {"chatty", "yes chatter >&2 &", 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t threads_before = thread_count();
    auto gate = std::make_shared<Gate>();
    EventStreamSettings settings;
    settings.grace = c.grace;
    settings.before_reading = [gate] { gate->wait(); };
    const std::set<std::string> pipes_before = our_pipes();
    Result<ChildWithEvents> child = start_with_events(
        shell(std::string(c.grandchild) + " echo \"grandchild $!\"; printf 'last'"), settings);
    ASSERT_TRUE(child.ok()) << child.error();
    child.value().stdin_pipe.close();
    // The readers have not begun: both output pipes are open.
    std::set<std::string> run_pipes;
    std::ranges::set_difference(our_pipes(), pipes_before,
                                std::inserter(run_pipes, run_pipes.end()));
    gate->open();
    ASSERT_EQ(run_pipes.size(), 2u);

    std::vector<ProcessEvent> events = drain(*child->events);
    for (const std::string& pipe : our_pipes()) {
      EXPECT_FALSE(run_pipes.contains(pipe)) << "we still hold " << pipe;
    }
    // A joined thread may stay listed in /proc for a moment after the join returns (the kernel
    // wakes the joiner before it takes the thread's entry away); one that still runs stays.
    for (int tries = 0; tries < 200 && thread_count() > threads_before; ++tries) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(thread_count(), threads_before) << "a reader thread is still there";
    std::vector<std::string> output = bytes_of(events, SidecarEventKind::Stdout);
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[1], "last");
    ::kill(std::stoi(output[0].substr(std::string("grandchild ").size())), SIGKILL);

    std::vector<std::string> errors = bytes_of(events, SidecarEventKind::Stderr);
    // The grandchild's last line may be cut where the end came.
    std::erase_if(errors, [](const std::string& piece) {
      return !piece.empty() && std::string_view("chatter\n").starts_with(piece);
    });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(events.back().kind, SidecarEventKind::Terminated);
    EXPECT_EQ(events.back().code, 0);
  }
}

}  // namespace
}  // namespace pellix
