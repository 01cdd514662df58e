#include "sidecar/log_tail.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/path_text.h"
#include "support/fed_fifo.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

using testing::TempDir;
using testing::write_file;

const std::string kReplacement = "\xEF\xBF\xBD";

// `count` lines of exactly `width` bytes each, LF included: "line 000007 xxxx...\n".
std::string numbered_lines(int first, int count, std::size_t width) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "line %06d ", i);
    std::string line = head;
    line.resize(width - 1, 'x');
    text += line + "\n";
  }
  return text;
}

std::string without_final_lf(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct TailCase {
  const char* name;
  std::string content;
  std::uint64_t lines;
  std::string expected;
};

TEST(LogTail, SmallFilesAreSplitTrimmedAndCut) {
  const TailCase cases[] = {
      {"few lines, ask for 120", "one\ntwo\nthree\n", 120, "one\ntwo\nthree"},
      {"last line without LF", "one\ntwo", 120, "one\ntwo"},
      {"keeps the last n", "one\ntwo\nthree\nfour\n", 2, "three\nfour"},
      {"zero lines", "one\ntwo\n", 0, ""},
      {"CRLF ends stripped", "one\r\ntwo\r\n", 120, "one\ntwo"},
      {"lone CR stays", "a\rb\nc\r", 120, "a\rb\nc\r"},
      {"blank lines kept", "one\n\n\ntwo\n", 120, "one\n\n\ntwo"},
      {"only a LF", "\n", 120, ""},
      {"empty file", "", 120, ""},
      {"invalid UTF-8 replaced", "ok\nbad \xC3( and \xFF\n\xE2\x82\n", 120,
       "ok\nbad " + kReplacement + "( and " + kReplacement + "\n" + kReplacement},
  };
  TempDir dir;
  for (const TailCase& c : cases) {
    const auto path = dir / "kestod.log";
    write_file(path, c.content);
    Result<std::string> tail = tail_log_file(path, c.lines);
    ASSERT_TRUE(tail.ok()) << c.name << ": " << tail.error();
    EXPECT_EQ(*tail, c.expected) << c.name;
  }
}

TEST(LogTail, MissingFileIsEmpty) {
  TempDir dir;
  Result<std::string> tail = tail_log_file(dir / "absent" / "kestod.log", 120);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, "");
}

TEST(LogTail, NeverMoreThanTheLineLimit) {
  TempDir dir;
  const auto path = dir / "kestod.log";
  // 6000 lines of 16 bytes fit the window, so only the line limit applies.
  write_file(path, numbered_lines(0, 6000, 16));
  Result<std::string> tail = tail_log_file(path, 1000000);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, without_final_lf(numbered_lines(1000, 5000, 16)));
}

// 4096 lines of 64 bytes fill the window exactly. The first line starts with the second half of
// "é" (C3 A9), so a file one byte longer that starts with C3 has that character cut at the
// window start.
std::string full_window() {
  return "\xA9" + numbered_lines(0, 4096, 64).substr(1);
}

TEST(LogTail, WindowOfExactlyTheLimitIsReadWhole) {
  TempDir dir;
  const auto path = dir / "kestod.log";
  const std::string content = full_window();
  ASSERT_EQ(content.size(), kLogWindowBytes);
  write_file(path, content);
  Result<std::string> tail = tail_log_file(path, kLogMaxLines);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, kReplacement + without_final_lf(content.substr(1)));
}

TEST(LogTail, WindowStartingInsideTheFileDropsItsFirstLine) {
  TempDir dir;
  const auto path = dir / "kestod.log";
  write_file(path, "\xC3" + full_window());
  Result<std::string> tail = tail_log_file(path, kLogMaxLines);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, without_final_lf(numbered_lines(1, 4095, 64)));

  // Far larger files show only what the last 256 KiB hold.
  write_file(path, numbered_lines(0, 20000, 64) + "partial");
  tail = tail_log_file(path, kLogMaxLines);
  ASSERT_TRUE(tail.ok()) << tail.error();
  // The window holds "partial" (7 bytes) and the last 4095 lines plus 57 bytes of the one before.
  EXPECT_EQ(*tail, numbered_lines(20000 - 4095, 4095, 64) + "partial");
}

TEST(LogTail, ReadsTheDaemonLogOfTheEnvironment) {
  TempDir dir;
  testing::ScopedEnv kesto_home("KESTO_HOME", dir.path().string());
  Result<std::string> tail = log_tail(120);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, "");

  write_file(dir / "kestod.log", "started\nlistening\n");
  tail = log_tail(1);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, "listening");
}

#if !defined(_WIN32)
TEST(LogTail, FailuresNameTheStepAndThePath) {
  TempDir dir;
  write_file(dir / "plain", "text\n");
  testing::FedFifo pipe(dir / "pipe.log", "started\n");
  struct ErrorCase {
    std::filesystem::path path;
    std::string expected;
  };
  const ErrorCase cases[] = {
      // A folder opens but cannot be read, even by root.
      {dir.path(), "cannot read " + display_path(dir.path()) + ": " + std::strerror(EISDIR)},
      {dir / "plain" / "kestod.log",
       "cannot open " + display_path(dir / "plain" / "kestod.log") + ": " + std::strerror(ENOTDIR)},
      // A pipe is refused at once rather than waited on.
      {dir / "pipe.log", "cannot read " + display_path(dir / "pipe.log") + ": not a regular file"},
  };
  for (const ErrorCase& c : cases) {
    Result<std::string> tail = tail_log_file(c.path, 120);
    ASSERT_FALSE(tail.ok()) << c.expected;
    EXPECT_EQ(tail.error(), c.expected);
  }
}
#endif

}  // namespace
}  // namespace pellix
