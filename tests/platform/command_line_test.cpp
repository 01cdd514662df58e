/*
 * Checks windows_command_line, which joins a program path and its arguments into one Windows
 * command line. The program is always quoted and never escaped, each argument is quoted only when
 * it must be, and input that cannot be represented is refused.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

struct QuotingCase {
  std::string arg;
  std::string quoted;
};

// The C runtime's parser: backslashes are literal unless they come before a double quote.
TEST(WindowsCommandLine, QuotesEachArgumentForTheRuntimesParser) {
  // Quoting happens only for an empty argument or one holding a space, tab or quote. So
  // "C:\folder\" stays bare, while "C:\Program Files\" is quoted and its trailing backslash
  // doubled so it cannot escape the closing quote. Backslashes before a quote double and the quote
  // gets one more; % and $ pass unchanged.
  const QuotingCase cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\folder\\", "C:\\folder\\"},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"back\\slash", "back\\slash"},
      {"trailing two\\\\", "\"trailing two\\\\\\\\\""},
      {"%PATH%;$d", "%PATH%;$d"},
  };
  for (const QuotingCase& c : cases) {
    Result<std::string> line = windows_command_line("C:\\p.exe", {c.arg});
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "\"C:\\p.exe\" " + c.quoted) << "argument: " << c.arg;
  }
}

TEST(WindowsCommandLine, ProgramIsQuotedWithoutEscapesAndArgumentsFollowInOrder) {
  Result<std::string> line =
      windows_command_line("C:\\Program Files\\x\\", {"-Command", "a b", ""});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "\"C:\\Program Files\\x\\\" -Command \"a b\" \"\"");
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassed) {
  // A quote inside the program path cannot be wrapped in quotes, and an argument with an embedded
  // NUL cannot travel in a C string, so both fail.
  EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}));
  EXPECT_FALSE(windows_command_line("C:\\p.exe", {std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace pellix
