/*
 * Runs a helper child program through wait_with_limit and checks what comes back. That covers the
 * exit code, which is empty when the child killed itself, and both output streams in full, with
 * invalid UTF-8 replaced. It also covers the error texts for a run past the limit, for output
 * still held open after exit, and for a failed start. The helper's first argument picks its
 * behaviour. Modes that leave a process behind write its pid to a file, so the test can check or
 * end that process.
 */
#include "sidecar/bounded_child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

const fs::path kChild = fs::path(PELLIX_BIN_DIR) / "pellix_test_child";

ProcessOptions child_options(std::vector<std::string> args, bool piped = true) {
  ProcessOptions options;
  options.program = kChild;
  options.args = std::move(args);
  options.pipe_stdout = piped;
  options.pipe_stderr = piped;
  return options;
}

// Gives -1 when the file is missing or holds no number, so callers check pid > 0.
int read_pid(const fs::path& file) {
  int pid = -1;
  std::ifstream(file) >> pid;
  return pid;
}

// Checks for the /proc entry, so a zombie process still counts as existing.
bool process_exists(int pid) {
  return fs::exists("/proc/" + std::to_string(pid));
}

// What the helper's flood mode writes to one stream.
std::string flood_text(char prefix, int lines) {
  std::string text;
  // For example, flood_text('o', 2) is "o0\no1\n".
  for (int i = 0; i < lines; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

TEST(BoundedChildTest, ReturnsAllOutputOfBothStreamsBeyondAPipeBuffer) {
  const int lines = 150000;  // About 1 MiB per stream.
  Result<ChildOutput> output =
      wait_with_limit(child_options({"flood", std::to_string(lines)}), "flood", 60s);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->code, 0);
  // This guards that the output really went past a pipe buffer before the contents are compared.
  ASSERT_GT(output->stdout_text.size(), 1024u * 1024u);
  EXPECT_TRUE(output->stdout_text == flood_text('o', lines));
  EXPECT_TRUE(output->stderr_text == flood_text('e', lines));
}

TEST(BoundedChildTest, ReturnsTheExitCodeAndOutputWhateverTheCode) {
  struct Case {
    std::vector<std::string> args;
    bool piped;
    ChildOutput expected;
  };
  // Invalid bytes become U+FFFD: the lone 0xFF and the cut-off two-byte start each turn into one
  // replacement. With pipes off, nothing is captured, although the child printed.
  const Case cases[] = {
      {{"print", "done\n", "", "0"}, true, {0, "done\n", ""}},
      {{"print", "partial", "bad input\n", "3"}, true, {3, "partial", "bad input\n"}},
      {{"print", "caf\xc3\xa9 \xff", "\xe2\x82", "1"},
       true,
       {1, "caf\xc3\xa9 \xef\xbf\xbd", "\xef\xbf\xbd"}},
      {{"kill-self"}, true, {std::nullopt, "", ""}},
      {{"print", "unseen", "unseen", "5"}, false, {5, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args.back() : "") +
                 (c.piped ? " piped" : " not piped"));
    Result<ChildOutput> output = wait_with_limit(child_options(c.args, c.piped), "child", 60s);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(output->code, c.expected.code);
    EXPECT_EQ(output->stdout_text, c.expected.stdout_text);
    EXPECT_EQ(output->stderr_text, c.expected.stderr_text);
  }
}

TEST(BoundedChildTest, ChildReadingItsInputSeesItsEnd) {
  ProcessOptions options = child_options({"echo-stdin"});
  options.pipe_stdin = true;
  Result<ChildOutput> output = wait_with_limit(options, "echo", 60s);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->code, 0);
  EXPECT_EQ(output->stdout_text, "");
}

TEST(BoundedChildTest, ChildStillRunningAtTheLimitIsStopped) {
  // Both limits must give the same error text and leave no child running.
  for (std::chrono::seconds limit : {1s, 0s}) {
    SCOPED_TRACE(limit.count());
    TempDir dir;
    Result<ChildOutput> output = wait_with_limit(child_options({"hang", (dir / "pid").string()}),
                                                 "pellix agent enroll", limit);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error(), "pellix agent enroll did not finish within " +
                                  std::to_string(limit.count()) + "s and was stopped");
    // With a limit of 0 the child may be stopped before it writes its id.
    int pid = read_pid(dir / "pid");
    if (limit > 0s) {
      ASSERT_GT(pid, 0);
    }
    if (pid > 0) {
      EXPECT_FALSE(process_exists(pid));
    }
  }
}

// The child exits at once but leaves a grandchild holding its output pipes. After the limit,
// wait_with_limit returns an error instead of waiting for the end of the output.
TEST(BoundedChildTest, OutputHeldOpenByAGrandchildIsGivenUpAtTheLimit) {
  TempDir dir;
  const fs::path pid_file = dir / "holder-pid";
  Result<ChildOutput> output =
      wait_with_limit(child_options({"leave-holder", pid_file.string()}), "powershell", 1s);
  const int holder = read_pid(pid_file);
  ASSERT_GT(holder, 0);
  // The grandchild still holds the pipes; ending it lets the reader threads left behind finish.
  EXPECT_TRUE(process_exists(holder));
  ::kill(holder, SIGKILL);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "powershell exited, but its output was still open after 1s");
}

TEST(BoundedChildTest, StartFailureIsPassedOn) {
  ProcessOptions options = child_options({});
  options.program = "/nonexistent/pellix";
  Result<ChildOutput> output = wait_with_limit(options, "pellix agent enroll", 1s);
  ASSERT_FALSE(output.ok());
  // The error gives the program path and the system's reason.
  EXPECT_EQ(output.error(), "cannot start /nonexistent/pellix: No such file or directory");
}

}  // namespace
}  // namespace pellix
