// The Windows process layer on the real Windows API (run under Wine in script/test).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_install/user_path.h"
#include "platform/process.h"
#include "sidecar/bounded_child.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Runs Process::start on the Windows API against the helper `kChild`, whose first argument picks
// what it does: args, exit, echo, streams, env, sleep, grandchild or lines. Each test builds
// ProcessOptions, starts the helper, takes the pipe ends it needs, reads them to the end and then
// waits or terminates. A pipe end taken out of a Process belongs to the test from then on. The
// tests cover argument quoting, exit codes with the high bit set, pipes, environment merging,
// start failures, stopping the helper and what it started, refusing batch files, wake signals and
// the bounded wait.
const fs::path kChild = fs::path(PELLIX_BIN_DIR) / "pellix_test_child.exe";

// Reads until a read fails or returns zero bytes, and returns what arrived before that point. A
// failed read and the end of the stream give the same result here.
std::string read_all(PipeReader& reader) {
  std::string text;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> got = reader.read(buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

// Runs the helper with only stdout piped. Tests that also need stdin or stderr turn those on
// themselves.
ProcessOptions child(std::vector<std::string> args) {
  ProcessOptions options;
  options.program = kChild;
  options.args = std::move(args);
  options.pipe_stdout = true;
  return options;
}

// Every argument reaches the child exactly as given, through CreateProcessW's one command line
// and the child's C runtime parser.
TEST(WindowsProcess, ArgumentsArriveExactly) {
  // The first element, "args", selects the helper's mode and is not echoed back. The others cover
  // an empty argument, embedded quotes, a lone quote, trailing backslashes before the closing
  // quote, backslashes right before a quote, a tab, and shell-like text that must arrive
  // unexpanded.
  const std::vector<std::string> args = {"args",
                                         "plain",
                                         "",
                                         "two words",
                                         "say \"hi\"",
                                         "\"",
                                         "C:\\Program Files\\",
                                         "C:\\folder\\",
                                         "a\\\\\"b",
                                         "trailing two\\\\",
                                         "tab\there",
                                         "%PATH%;$d",
                                         "*.txt"};
  Result<Process> started = Process::start(child(args));
  ASSERT_TRUE(started) << started.error();
  std::optional<PipeReader> out = started.value().take_stdout();
  ASSERT_TRUE(out);
  std::string expected;
  // Starts at 1 to skip the mode word. Each argument is bracketed on its own line, so the empty
  // one gives "[]\n" and proves it was not dropped.
  for (std::size_t i = 1; i < args.size(); ++i) expected += "[" + args[i] + "]\n";
  EXPECT_EQ(read_all(*out), expected);
  Result<ExitStatus> status = started.value().wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(WindowsProcess, ExitCodesIncludingTheHighBitOnes) {
  struct Case {
    std::string asked;
    std::string text;
  };
  // The helper's exits are checked through exit_status_text, which gives decimal up to 0x7fffffff
  // and hex above it. So 0xc0000005 reads "exit code: 0xc0000005", not a negative decimal.
  const Case cases[] = {{"0", "exit code: 0"},
                        {"3", "exit code: 3"},
                        {"0x7fffffff", "exit code: 2147483647"},
                        {"0xc0000005", "exit code: 0xc0000005"},
                        {"0xffffffff", "exit code: 0xffffffff"}};
  for (const Case& c : cases) {
    Result<Process> started = Process::start(child({"exit", c.asked}));
    ASSERT_TRUE(started) << started.error();
    Result<ExitStatus> status = started.value().wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(exit_status_text(status->code), c.text);
    // Asked again, the same status.
    Result<std::optional<ExitStatus>> again = started.value().try_wait();
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->code, status->code);
  }
}

TEST(WindowsProcess, PipesCarryInputAndBothOutputs) {
  ProcessOptions options = child({"echo"});
  options.pipe_stdin = true;
  Result<Process> echo = Process::start(options);
  ASSERT_TRUE(echo) << echo.error();
  std::optional<PipeWriter> in = echo.value().take_stdin();
  std::optional<PipeReader> out = echo.value().take_stdout();
  ASSERT_TRUE(in && out);
  // The payload is meant to be more than the pipes can buffer. The writer runs on its own thread
  // so that this thread can drain stdout while the helper echoes. Otherwise both sides could block
  // on full pipes.
  const std::string big(200000, 'x');
  std::thread writer([&] {
    EXPECT_TRUE(in->write(big + "\nend"));
    // Closing stdin gives the helper end of input. Without it, echo never finishes and read_all
    // never returns.
    in->close();
  });
  EXPECT_EQ(read_all(*out), big + "\nend");
  writer.join();
  EXPECT_EQ(echo.value().wait()->code, 0);

  // Reassigning from child() resets pipe_stdin. This run pipes stdout and stderr, and each text
  // must arrive on its own pipe. The texts are short, so draining stdout before stderr does not
  // block.
  options = child({"streams", "to out", "to err"});
  options.pipe_stderr = true;
  Result<Process> streams = Process::start(options);
  ASSERT_TRUE(streams);
  std::optional<PipeReader> err = streams.value().take_stderr();
  out = streams.value().take_stdout();
  EXPECT_EQ(read_all(*out), "to out");
  EXPECT_EQ(read_all(*err), "to err");
}

TEST(WindowsProcess, ChildSeesAddedVariablesOverOursIgnoringCase) {
  testing::ScopedEnv ours("PELLIX_TEST_OURS", "ours");
  testing::ScopedEnv replaced("PELLIX_TEST_REPLACED", "old");
  ProcessOptions options = child(
      {"env", "PELLIX_TEST_OURS", "PELLIX_TEST_REPLACED", "PELLIX_TEST_ADDED", "PELLIX_TEST_NONE"});
  // The first key differs from the inherited one only in case, and it must replace that value,
  // because Windows matches variable names without regard to case. A value holding '=' and a space
  // must pass through whole.
  options.extra_env = {{"pellix_test_replaced", "new"}, {"PELLIX_TEST_ADDED", "a=b c"}};
  Result<Process> started = Process::start(options);
  ASSERT_TRUE(started) << started.error();
  std::optional<PipeReader> out = started.value().take_stdout();
  EXPECT_EQ(read_all(*out),
            "PELLIX_TEST_OURS=ours\nPELLIX_TEST_REPLACED=new\nPELLIX_TEST_ADDED=a=b c\n"
            "PELLIX_TEST_NONE unset\n");
}

TEST(WindowsProcess, StartFailureNamesTheProgramAndTheReason) {
  testing::TempDir tmp;
  ProcessOptions options;
  // A fresh temp directory ensures the program does not exist.
  options.program = tmp / "missing.exe";
  Result<Process> started = Process::start(options);
  ASSERT_FALSE(started);
  // rfind with position 0 tests for a prefix. The next check then demands a reason text after the
  // colon.
  EXPECT_EQ(started.error().rfind("cannot start " + (tmp / "missing.exe").string() + ": ", 0), 0u)
      << started.error();
  EXPECT_GT(started.error().size(),
            ("cannot start " + (tmp / "missing.exe").string() + ": ").size());
}

TEST(WindowsProcess, TerminateStopsTheChildAndMayBeRepeated) {
  ProcessOptions options = child({"sleep"});
  Result<Process> started = Process::start(options);
  ASSERT_TRUE(started);
  std::optional<PipeReader> out = started.value().take_stdout();
  // A running child gives an empty optional, not an error.
  Result<std::optional<ExitStatus>> running = started.value().try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_TRUE(started.value().terminate());
  Result<ExitStatus> status = started.value().wait();
  ASSERT_TRUE(status);
  // A terminated child reports no exit code rather than the code that terminate used.
  EXPECT_EQ(status->code, std::nullopt);  // stopped, as a signal is reported elsewhere
  // A second terminate, after the child has been stopped and waited for, still succeeds.
  EXPECT_TRUE(started.value().terminate());
  // The killed child's pipe ends with it.
  EXPECT_EQ(read_all(*out), "");
}

// A stopped run takes what it started along: nothing is left running unseen, holding the pipe
// and the tool's files.
TEST(WindowsProcess, TerminateStopsWhatTheChildStarted) {
  Result<Process> started = Process::start(child({"grandchild"}));
  ASSERT_TRUE(started);
  std::optional<PipeReader> out = started.value().take_stdout();
  std::string pid_line;
  char c = 0;
  // The helper writes the grandchild's pid first. Reading one byte at a time stops exactly at the
  // newline, so no later output is consumed.
  while (pid_line.find('\n') == std::string::npos) {
    Result<std::size_t> got = out->read(std::span<char>(&c, 1));
    ASSERT_TRUE(got && *got == 1);
    pid_line += c;
  }
  const DWORD grandchild_pid = static_cast<DWORD>(std::stoul(pid_line));
  // SYNCHRONIZE allows the wait below, and PROCESS_TERMINATE allows cleanup if the grandchild
  // survives.
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild_pid);
  ASSERT_NE(grandchild, nullptr);

  EXPECT_TRUE(started.value().terminate());
  // The 20 s bound turns a surviving grandchild into a failure instead of a hang, and the
  // grandchild is then killed so it does not outlive the test.
  if (::WaitForSingleObject(grandchild, 20000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the grandchild outlived the stopped run";
    ::TerminateProcess(grandchild, 1);
  }
  ::CloseHandle(grandchild);
  // End of stream only comes once every process holding the write end is gone, grandchild
  // included.
  EXPECT_EQ(read_all(*out), "");  // the pipe ends: no one holds it any more
}

// cmd.exe reads a batch file's command line by its own rules; an argument must never become a
// command.
TEST(WindowsProcess, BatchFilesAreRefused) {
  testing::TempDir tmp;
  for (const char* name : {"tool.cmd", "tool.BAT"}) {
    // The script echoes its arguments through cmd.exe. The uppercase ".BAT" name checks that the
    // extension is matched without regard to case.
    testing::write_file(tmp / name, "@echo %*\r\n");
    ProcessOptions options;
    options.program = tmp / name;
    // The quote and the '&' would let cmd.exe run an echo into "ran" if it parsed this line. The
    // file's absence at the end is the proof that nothing ran.
    options.args = {"x\"&echo INJECTED>" + (tmp / "ran").string() + "&rem \""};
    options.pipe_stdout = true;
    Result<Process> started = Process::start(options);
    // If the script was started anyway, it is waited for so that it ends before the temp directory
    // goes away.
    if (started) {
      (void)started.value().wait();
      ADD_FAILURE() << name << " was started";
      continue;
    }
    EXPECT_NE(started.error().find("batch files are not started directly"), std::string::npos)
        << started.error();
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));
}

TEST(WindowsProcess, WaitReadableWakesOnDataOnTheEndAndOnTheSignal) {
  Result<WakeSignal> wake = WakeSignal::create();
  ASSERT_TRUE(wake);
  Result<Process> sleeper = Process::start(child({"sleep"}));
  ASSERT_TRUE(sleeper);
  std::optional<PipeReader> quiet = sleeper.value().take_stdout();
  // The sleeper writes nothing, so only the signal, raised after 50 ms, can end the wait.
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.value().raise();
  });
  EXPECT_EQ(quiet->wait_readable(*wake).value(), PipeReady::Woken);
  raiser.join();
  char buffer[16];
  // With no data waiting, read_ready returns an empty optional instead of blocking.
  Result<std::optional<std::size_t>> nothing = quiet->read_ready(buffer);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(sleeper.value().terminate());

  // This signal is never raised, so every wake in the loop must be Readable.
  Result<WakeSignal> idle = WakeSignal::create();
  Result<Process> lines = Process::start(child({"lines", "3"}));
  ASSERT_TRUE(lines);
  std::optional<PipeReader> out = lines.value().take_stdout();
  std::string text;
  for (;;) {
    ASSERT_EQ(out->wait_readable(*idle).value(), PipeReady::Readable);
    Result<std::optional<std::size_t>> got = out->read_ready(buffer);
    ASSERT_TRUE(got && got->has_value());
    // Zero bytes means end of stream. The helper's three lines have all been read by then.
    if (**got == 0) break;
    text.append(buffer, **got);
  }
  EXPECT_EQ(text, "line 0\nline 1\nline 2\n");
}

TEST(WindowsProcess, BoundedWaitStopsAnOverrunAndReportsTheOutput) {
  ProcessOptions sleeper;
  sleeper.program = kChild;
  sleeper.args = {"sleep"};
  const auto begin = std::chrono::steady_clock::now();
  // No pipes are requested, and the limit is 1 s. The error names the label and the limit as "1s".
  Result<ChildOutput> overrun = wait_with_limit(sleeper, "the sleeper", std::chrono::seconds(1));
  ASSERT_FALSE(overrun);
  EXPECT_EQ(overrun.error(), "the sleeper did not finish within 1s and was stopped");
  // The 20 s bound checks that stopping the overrun does not take long, with room for slow
  // machines.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));

  ProcessOptions streams;
  streams.program = kChild;
  streams.args = {"streams", "out", "err"};
  streams.pipe_stdout = true;
  streams.pipe_stderr = true;
  // The 30 s limit is far above a quick run, and the output of both pipes comes back in
  // ChildOutput.
  Result<ChildOutput> done = wait_with_limit(streams, "the child", std::chrono::seconds(30));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(done->stdout_text, "out");
  EXPECT_EQ(done->stderr_text, "err");
}

}  // namespace
}  // namespace pellix
