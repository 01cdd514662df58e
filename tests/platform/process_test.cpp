/*
 * Exercises Process on POSIX by starting pellix_test_child, a helper built beside the tests whose
 * first argument picks what it does: exit with a code, kill itself, echo its input, print
 * variables or its descriptors, or hang. ProcessOptions set the program, arguments, extra
 * environment and which standard streams are piped. The take_ methods hand each pipe out once,
 * wait and try_wait report the ending, and terminate kills. Leaks are found by listing
 * /proc/self/fd before and after, and zombies by reading each child's /proc state.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kChild = fs::path(PELLIX_BIN_DIR) / "pellix_test_child";

ProcessOptions child_options(std::vector<std::string> args) {
  ProcessOptions options;
  options.program = kChild;
  options.args = std::move(args);
  return options;
}

// On failure the error is recorded and a default Process is returned, so the test still reaches
// its own assertions.
Process start_child(const ProcessOptions& options) {
  Result<Process> started = Process::start(options);
  if (!started.ok()) ADD_FAILURE() << started.error();
  return started.ok() ? std::move(started).value() : Process();
}

// Reads until read returns 0, meaning the child's end of the pipe is closed. An error records a
// failure and returns what was read so far.
std::string read_all(PipeReader& pipe) {
  std::string text;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> count = pipe.read(buffer);
    if (!count.ok()) {
      ADD_FAILURE() << count.error();
      break;
    }
    if (*count == 0) break;
    text.append(buffer, *count);
  }
  return text;
}

std::set<std::string> open_descriptors() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Descriptors open now that were not open before. A subset, not equality: reader threads left
// behind by other tests may close theirs meanwhile.
std::set<std::string> new_descriptors(const std::set<std::string>& before) {
  std::set<std::string> added;
  for (const std::string& name : open_descriptors()) {
    if (!before.contains(name)) added.insert(name);
  }
  return added;
}

// Whether the process is gone or at least not a zombie; reading /proc reaps nothing.
bool is_zombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A missing stat file means the process is already reaped, which counts as not a zombie.
  if (!std::getline(stat, line)) return false;
  // "pid (name) S ...": the state follows the last closing parenthesis.
  std::size_t close = line.rfind(')');
  // rfind, because the name may itself hold ')'. For "42 (a) b) Z 1", the last ')' is followed by
  // a space, so close + 2 is the state letter 'Z'.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The processes still zombies after giving reaper threads time to run; the bound only keeps a
// fault from hanging the test.
std::vector<int> zombies_among(const std::vector<int>& pids) {
  std::vector<int> zombies;
  // At most 500 rounds of 10 ms, about five seconds, before the leftover zombies are returned.
  for (int attempt = 0; attempt < 500; ++attempt) {
    zombies.clear();
    for (int pid : pids) {
      if (is_zombie(pid)) zombies.push_back(pid);
    }
    if (zombies.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return zombies;
}

TEST(ProcessTest, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
  };
  // A child ended by a signal, as with kill-self, reports no code.
  const Case cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "7"}, 7},
      {{"exit", "255"}, 255},
      {{"kill-self"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Process process = start_child(child_options(c.args));
    Result<ExitStatus> status = process.wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->code, c.code);
    // Asking again answers the same without waiting a second time.
    Result<std::optional<ExitStatus>> again = process.try_wait();
    ASSERT_TRUE(again.ok()) << again.error();
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->code, c.code);
  }
}

TEST(ProcessTest, PipesCarryInputAndOutput) {
  ProcessOptions options = child_options({"echo-stdin"});
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  Process process = start_child(options);
  std::optional<PipeWriter> input = process.take_stdin();
  std::optional<PipeReader> output = process.take_stdout();
  // Only requested pipes exist, and each is handed out once: a second take_stdin is empty, and so
  // is take_stderr, since stderr was not piped.
  ASSERT_TRUE(input && output);
  EXPECT_FALSE(process.take_stdin());
  EXPECT_FALSE(process.take_stderr());

  // The child waits for its input to end, so it is still running.
  Result<std::optional<ExitStatus>> running = process.try_wait();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(running->has_value());

  // 200 KiB is more than a pipe holds at once, so a reader thread drains the output while this
  // thread writes. Without it, child and parent would both block on full pipes.
  const std::string text(200 * 1024, 'x');
  std::string echoed;
  std::thread reader([&] { echoed = read_all(*output); });
  Status written = input->write(text);
  // Closing ends the child's input, so it finishes echoing and exits, which ends read_all.
  input->close();
  reader.join();
  EXPECT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(echoed, text);
  Result<ExitStatus> status = process.wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code, 0);
}

TEST(ProcessTest, WritingToAChildThatStoppedReadingIsAnError) {
  ProcessOptions options = child_options({"exit", "0"});
  options.pipe_stdin = true;
  Process process = start_child(options);
  std::optional<PipeWriter> input = process.take_stdin();
  ASSERT_TRUE(input);
  // Once the child is reaped, nothing can read the pipe any more.
  ASSERT_TRUE(process.wait().ok());
  // Without care this write would raise SIGPIPE and end the test program.
  Status written = input->write(std::string(128 * 1024, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), std::system_category().message(EPIPE));
}

TEST(ProcessTest, StartFailureNamesTheProgramAndTheReason) {
  TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  struct Case {
    fs::path program;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "not-executable", "Permission denied"},
      {dir.path(), "Permission denied"},
  };
  // All three pipes are requested in each case, so any start that fails must close every pipe end
  // it made.
  const std::set<std::string> before = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessOptions options;
    options.program = c.program;
    options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = true;
    Result<Process> started = Process::start(options);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "cannot start " + c.program.string() + ": " + c.reason);
  }
  EXPECT_EQ(new_descriptors(before), std::set<std::string>());
}

TEST(ProcessTest, RelativeProgramPathCountsFromTheCurrentFolderNotFromPath) {
  // PATH holds the child's folder, yet a bare file name is not searched for there. Only the start
  // made after moving into that folder succeeds.
  testing::ScopedEnv path("PATH", kChild.parent_path().string());
  ProcessOptions options = child_options({"exit", "4"});
  options.program = kChild.filename();
  const fs::path old_folder = fs::current_path();
  Result<Process> elsewhere = Process::start(options);
  fs::current_path(kChild.parent_path());
  Result<Process> here = Process::start(options);
  // The current folder is process-wide, so it is restored before any assertion can return early.
  fs::current_path(old_folder);

  EXPECT_FALSE(elsewhere.ok());
  ASSERT_TRUE(here.ok()) << here.error();
  Result<ExitStatus> status = here.value().wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 4);
}

TEST(ProcessTest, ChildSeesAddedVariablesOverOurOwn) {
  testing::ScopedEnv ours("PELLIX_TEST_OURS", "ours");
  testing::ScopedEnv replaced("PELLIX_TEST_REPLACED", "old");
  testing::ScopedEnv unset("PELLIX_TEST_ADDED", std::nullopt);
  ProcessOptions options = child_options(
      {"env", "PELLIX_TEST_OURS", "PELLIX_TEST_REPLACED", "PELLIX_TEST_ADDED", "PELLIX_TEST_NONE"});
  // extra_env overrides an inherited value and adds a new one. The value "a=b c", holding '=' and
  // a space, arrives whole, and a variable set nowhere prints as unset.
  options.extra_env = {{"PELLIX_TEST_REPLACED", "new"}, {"PELLIX_TEST_ADDED", "a=b c"}};
  options.pipe_stdout = true;
  Process process = start_child(options);
  std::optional<PipeReader> output = process.take_stdout();
  ASSERT_TRUE(output);
  EXPECT_EQ(read_all(*output),
            "PELLIX_TEST_OURS=ours\nPELLIX_TEST_REPLACED=new\nPELLIX_TEST_ADDED=a=b c\n"
            "PELLIX_TEST_NONE unset\n");
  EXPECT_EQ(process.wait().value().code, 0);
}

TEST(ProcessTest, ChildGetsOnlyItsStandardStreams) {
  // Another child with all three pipes keeps six of our descriptors open meanwhile.
  ProcessOptions other_options = child_options({"echo-stdin"});
  // The other child keeps its pipes open while the fds child starts, so extra descriptors of this
  // process exist and must not reach the new child.
  other_options.pipe_stdin = other_options.pipe_stdout = other_options.pipe_stderr = true;
  Process other = start_child(other_options);
  std::optional<PipeWriter> other_input = other.take_stdin();
  ASSERT_TRUE(other_input);

  for (bool piped : {true, false}) {
    SCOPED_TRACE(piped ? "piped" : "null device");
    ProcessOptions options = child_options({"fds"});
    options.pipe_stdin = piped;
    options.pipe_stdout = true;
    options.pipe_stderr = piped;
    Process process = start_child(options);
    std::optional<PipeReader> output = process.take_stdout();
    ASSERT_TRUE(output);
    // The child sees exactly 0, 1 and 2 both ways. Unpiped streams are still open (on the null
    // device), and nothing else leaks through.
    EXPECT_EQ(read_all(*output), "0 1 2");
    EXPECT_EQ(process.wait().value().code, 0);
  }

  // Closing its input lets the echo child end with code 0.
  other_input->close();
  EXPECT_EQ(other.wait().value().code, 0);
}

TEST(ProcessTest, TerminateKillsTheChildAndMayBeRepeated) {
  Process process = start_child(child_options({"hang"}));
  Result<std::optional<ExitStatus>> running = process.try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());

  // One thread blocks in wait while another kills the child.
  Result<ExitStatus> waited = fail("not waited");
  // wait blocks on the other thread while terminate runs here. wait must return the killed status
  // with no code, and a second terminate on the ended child still succeeds.
  std::thread waiter([&] { waited = process.wait(); });
  Status stopped = process.terminate();
  waiter.join();
  EXPECT_TRUE(stopped.ok()) << stopped.error();
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_EQ(waited->code, std::nullopt);
  EXPECT_TRUE(process.terminate().ok());
}

TEST(ProcessTest, ManyCyclesLeaveNoDescriptorOrZombie) {
  const std::set<std::string> before = open_descriptors();
  std::vector<int> pids;
  // Two hundred rounds cycle through five endings, forty of each.
  for (int i = 0; i < 200; ++i) {
    switch (i % 5) {
      case 0: {  // Runs to its end with every stream piped.
        ProcessOptions options = child_options({"print", "out", "err", "3"});
        options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = true;
        Process process = start_child(options);
        pids.push_back(process.pid());
        std::optional<PipeReader> output = process.take_stdout();
        ASSERT_TRUE(output);
        EXPECT_EQ(read_all(*output), "out");
        ASSERT_EQ(process.wait().value().code, 3);
        break;
      }
      // No child starts, so no pid is recorded; only the descriptor check covers this case.
      case 1: {  // Fails to start.
        ProcessOptions options = child_options({});
        options.program = "/nonexistent/pellix-test-child";
        options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = true;
        ASSERT_FALSE(Process::start(options).ok());
        break;
      }
      case 2: {  // Killed and waited for.
        Process process = start_child(child_options({"hang"}));
        pids.push_back(process.pid());
        ASSERT_TRUE(process.terminate().ok());
        ASSERT_EQ(process.wait().value().code, std::nullopt);
        break;
      }
      // terminate without wait: the pid is still checked later, so the child must be reaped
      // without an explicit wait.
      case 3: {  // Killed and dropped without waiting.
        ProcessOptions options = child_options({"hang"});
        options.pipe_stdout = options.pipe_stderr = true;
        Process process = start_child(options);
        pids.push_back(process.pid());
        ASSERT_TRUE(process.terminate().ok());
        break;
      }
      case 4: {  // Dropped while running; it ends when its input closes with the drop.
        ProcessOptions options = child_options({"echo-stdin"});
        options.pipe_stdin = options.pipe_stdout = true;
        Process process = start_child(options);
        pids.push_back(process.pid());
        // Moving out leaves the source with pid -1. moved is destroyed at the end of the case,
        // closing the child's input, so the echo child ends.
        Process moved = std::move(process);
        EXPECT_EQ(process.pid(), -1);
        break;
      }
    }
  }
  // Every recorded child must end up reaped, and no descriptor may be left open across all two
  // hundred rounds.
  EXPECT_EQ(zombies_among(pids), std::vector<int>());
  EXPECT_EQ(new_descriptors(before), std::set<std::string>());
}

}  // namespace
}  // namespace pellix
