#include "sidecar/sidecar_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/thread_start.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Collects messages and lets the test wait for "terminated".
class RecordingChannel : public EventChannel {
 public:
  // Parses each message, so tests compare JSON values, then wakes any waiter. It always reports
  // success, and nlohmann throws on a message that is not JSON.
  bool send(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(json::parse(message));
    changed_.notify_all();
    return true;
  }
  // Blocks until the latest message is terminated. There is no timeout, so a run that never ends
  // hangs the test.
  std::vector<json> wait_for_end() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(
        lock, [this] { return !messages_.empty() && messages_.back()["event"] == "terminated"; });
    return messages_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
};

// Counts the entries of /proc/self/fd. This is Linux only and is compared before and after a
// series of runs.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

// The processes this one started and has not reaped yet.
std::set<int> our_children() {
  // Reads each thread's children file, since a child is listed under the thread that started it.
  std::set<int> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (int pid = 0; children >> pid;) pids.insert(pid);
  }
  return pids;
}

class SidecarRun : public ::testing::Test {
 protected:
  // A stand-in tool: a shell script that does what the test needs.
  fs::path tool(const std::string& body) {
    // Each call gets a new numbered name, so scripts written within one test never overwrite each
    // other.
    const fs::path path = tmp_ / ("pellix-" + std::to_string(++tools_));
    testing::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  Result<std::uint32_t> start(const fs::path& program, const std::vector<std::string>& args,
                              std::shared_ptr<EventChannel> channel) {
    // Passes the fixture's shared Running, Activity and TaskPool, so tests can inspect them after
    // the start.
    return run_sidecar_from(program, args, std::move(channel), {running_, activity_, tasks_});
  }

  std::vector<json> run(const std::string& body, const std::vector<std::string>& args) {
    auto channel = std::make_shared<RecordingChannel>();
    Result<std::uint32_t> id = start(tool(body), args, channel);
    EXPECT_TRUE(id.ok()) << id.error();
    // A failed start sends no messages, so waiting for terminated would block forever.
    if (!id) return {};
    return channel->wait_for_end();
  }

  // Collects the data field of every message with the given event, in order.
  static std::vector<json> data_of(const std::vector<json>& messages, const char* event) {
    std::vector<json> out;
    for (const json& m : messages) {
      if (m["event"] == event) out.push_back(m["data"]);
    }
    return out;
  }

  testing::TempDir tmp_;
  int tools_ = 0;
  std::vector<int> exits_;
  // Records each reported exit code. exits_ is declared before it, so it is already built when
  // this member is initialized.
  Activity activity_{[this](int code) { exits_.push_back(code); }};
  Running running_;
  TaskPool tasks_;
};

const std::vector<std::string> kStatus = {"agent", "status", "--json"};
const std::vector<std::string> kEnroll = {"agent", "enroll"};

TEST_F(SidecarRun, StreamsLinesOfBothStreamsThenTerminatedLast) {
  std::vector<json> messages = run(
      "printf 'one\\r\\n\\ntwo'; printf 'oops\\n' >&2; printf '10%%\\r20%%\\r' ; exit 7", kStatus);
  ASSERT_FALSE(messages.empty());
  // "one\r\n" and the empty line each end a piece. "two" has no line end, so it joins with "10%"
  // up to the first lone CR. stderr is split on its own stream.
  EXPECT_EQ(data_of(messages, "stdout"), (std::vector<json>{"one", "", "two10%", "20%"}));
  EXPECT_EQ(data_of(messages, "stderr"), std::vector<json>{"oops"});
  EXPECT_EQ(messages.back(), json({{"event", "terminated"}, {"data", {{"code", 7}}}}));
  // Terminated is sent once only, after all output.
  EXPECT_EQ(data_of(messages, "terminated").size(), 1u);
}

TEST_F(SidecarRun, InvalidUtf8ArrivesAsReplacementCharacters) {
  // \351 is octal for the byte 0xE9, which is invalid on its own.
  std::vector<json> messages = run("printf 'caf\\351\\n'", kStatus);
  EXPECT_EQ(data_of(messages, "stdout"), std::vector<json>{"caf\xEF\xBF\xBD"});
}

TEST_F(SidecarRun, PassesTheArgumentsAndTheToolEnvironment) {
  // Each argument is echoed on its own line. The case statement prints bin:ok only when
  // KESTO_BIN_DIR contains /pellix/bin/.
  std::vector<json> messages =
      run("for a in \"$@\"; do echo \"arg:$a\"; done; echo \"sidecar:$PELLIX_DESKTOP_SIDECAR\"; "
          "case \"$KESTO_BIN_DIR\" in */pellix/bin/*) echo bin:ok;; esac",
          {"agent", "verify", "--harness", "codex", "--json"});
  EXPECT_EQ(data_of(messages, "stdout"),
            (std::vector<json>{"arg:agent", "arg:verify", "arg:--harness", "arg:codex",
                               "arg:--json", "sidecar:1", "bin:ok"}));
}

TEST_F(SidecarRun, ActivityRowsHoldTheCountUntilTerminatedIsSent) {
  auto channel = std::make_shared<RecordingChannel>();
  const fs::path gate = tmp_ / "gate";
  // The script loops until the gate file exists, which holds the run open while its counts are
  // checked.
  Result<std::uint32_t> id =
      start(tool("while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done"), kEnroll, channel);
  ASSERT_TRUE(id.ok()) << id.error();
  // A running agent enroll counts as one activity and is listed in Running under its id.
  EXPECT_EQ(activity_.snapshot().in_flight, 1u);
  EXPECT_TRUE(running_.contains(*id));
  testing::write_file(gate, "");
  channel->wait_for_end();
  // The guard goes right after the last message; give the forwarding task its moment.
  while (running_.contains(*id) || activity_.snapshot().in_flight != 0) std::this_thread::yield();
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);

  auto status_channel = std::make_shared<RecordingChannel>();
  Result<std::uint32_t> status = start(tool("sleep 0.05"), kStatus, status_channel);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(activity_.snapshot().in_flight, 0u) << "agent status is no activity";
  status_channel->wait_for_end();
}

TEST_F(SidecarRun, RefusedOrFailedStartsLeaveNothingBehind) {
  auto channel = std::make_shared<RecordingChannel>();
  // A bare agent is not an allowed command and is refused before anything starts.
  Result<std::uint32_t> refused = start(tool("exit 0"), {"agent"}, channel);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Pellix does not run `pellix agent`: not a command the app sends");

  // A missing program fails the start, and the error names the path.
  Result<std::uint32_t> missing = start(tmp_ / "no-such-tool", kEnroll, channel);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-tool"), std::string::npos) << missing.error();

  // Neither failure left a count, a Running entry or a message.
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
  EXPECT_EQ(running_.size(), 0u);
  EXPECT_EQ(channel->count(), 0u);
}

TEST_F(SidecarRun, KillEndsTheRunAndUnknownIdsAreNoError) {
  auto channel = std::make_shared<RecordingChannel>();
  Result<std::uint32_t> id = start(tool("echo started; exec sleep 30"), kEnroll, channel);
  ASSERT_TRUE(id.ok());
  // exec makes the shell become sleep, so the kill reaches the process that would otherwise run 30
  // s.
  EXPECT_TRUE(kill_sidecar(*id, running_).ok());
  std::vector<json> messages = channel->wait_for_end();
  EXPECT_EQ(messages.back()["data"]["code"], nullptr) << "killed by a signal: no code";
  // Killing a finished run again, or an id never issued, still returns ok.
  EXPECT_TRUE(kill_sidecar(*id, running_).ok());
  EXPECT_TRUE(kill_sidecar(*id, running_).ok());
  EXPECT_TRUE(kill_sidecar(4000000000u, running_).ok());
  while (activity_.snapshot().in_flight != 0) std::this_thread::yield();
}

TEST_F(SidecarRun, TheToolsInputStaysOpenUntilTheRunIsStopped) {
  auto channel = std::make_shared<RecordingChannel>();
  // read waits on stdin. The run still being listed after 50 ms shows its input was kept open
  // rather than closed at the start.
  Result<std::uint32_t> id = start(tool("read line; echo \"read:$line\""), kStatus, channel);
  ASSERT_TRUE(id.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(running_.contains(*id)) << "still waiting for input";
  EXPECT_EQ(channel->count(), 0u);
  // Only the kill ends it, and terminated still follows.
  ASSERT_TRUE(kill_sidecar(*id, running_).ok());
  channel->wait_for_end();
}

TEST_F(SidecarRun, ManyRunsLeakNoDescriptorAndNoActivity) {
  // Warm up the thread pool and the dynamic loader first.
  run("exit 0", kStatus);
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    auto channel = std::make_shared<RecordingChannel>();
    // Odd runs are enroll and even runs are status, so both counted and uncounted runs occur.
    // Every tenth is killed, and every 25th is followed by a failed start.
    Result<std::uint32_t> id = start(tool("echo $0"), i % 2 ? kEnroll : kStatus, channel);
    ASSERT_TRUE(id.ok());
    if (i % 10 == 0) {
      ASSERT_TRUE(kill_sidecar(*id, running_).ok());
    }
    channel->wait_for_end();
    if (i % 25 == 0) {
      ASSERT_FALSE(start(tmp_ / "missing", kEnroll, channel).ok());
    }
  }
  while (running_.size() != 0 || activity_.snapshot().in_flight != 0) std::this_thread::yield();
  // Leftovers of earlier tests may close meanwhile; a leak would add one per run or per kill.
  EXPECT_LE(open_descriptors(), before);
}

TEST_F(SidecarRun, ARunWithoutItsThreadsAnswersWhyAndLeavesNothingBehind) {
  // A run needs four threads: two readers, the waiter, and a worker for the forwarding task
  // (each pool here starts without one). Each in turn is refused.
  const fs::path program = tool("exec sleep 30");
  run("exit 0", kStatus);  // the dynamic loader and the fixture's pool are warm
  for (int allowed = 0; allowed < 4; ++allowed) {
    SCOPED_TRACE(allowed);
    // Children and descriptors are sampled before each attempt, so anything a refused start leaves
    // behind shows up.
    const std::set<int> children_before = our_children();
    const std::size_t descriptors_before = open_descriptors();
    auto channel = std::make_shared<RecordingChannel>();
    TaskPool tasks;
    Result<std::uint32_t> id = [&] {
      // Permits `allowed` thread starts and refuses the next. The refusal ends with the lambda,
      // before the checks run.
      RefuseThreadStarts refuse(allowed);
      return run_sidecar_from(program, kEnroll, channel, {running_, activity_, tasks});
    }();
    ASSERT_FALSE(id.ok());
    // Whichever of the four starts fails, the error text is the same.
    EXPECT_EQ(id.error(), "cannot start a thread for the run: Resource temporarily unavailable");
    EXPECT_EQ(running_.size(), 0u);
    EXPECT_EQ(activity_.snapshot().in_flight, 0u);
    EXPECT_EQ(channel->count(), 0u);
    // Every child listed now must have existed before, so any tool already started for the refused
    // run is gone.
    for (int pid : our_children()) {
      EXPECT_TRUE(children_before.contains(pid)) << "child " << pid << " left behind";
    }
    EXPECT_LE(open_descriptors(), descriptors_before);
  }

  auto channel = std::make_shared<RecordingChannel>();
  TaskPool tasks;
  Result<std::uint32_t> id = [&] {
    // Four permitted starts are enough for a run, which then lives until killed.
    RefuseThreadStarts refuse(4);
    return run_sidecar_from(program, kEnroll, channel, {running_, activity_, tasks});
  }();
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(kill_sidecar(*id, running_).ok());
  channel->wait_for_end();
  while (activity_.snapshot().in_flight != 0) std::this_thread::yield();
}

}  // namespace
}  // namespace pellix
