/*
 * Tests the allow-list that check_sidecar_args applies to a command line. An accepted line maps to
 * a rule, whose first word and marks_activity flag the test pins. A refused line yields one
 * message that quotes the whole line and gives a single reason. At the end, the value checks
 * is_slug, is_harness_list and is_harness_name are tested on their own.
 */
#include "sidecar/arg_policy.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pellix {
namespace {

// Splits on whitespace, so an argument containing a space cannot be built here; those cases spell
// out the vector.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

struct Accepted {
  const char* line;
  std::string_view first_word_of_row;
  bool marks_activity;
};

// Options may come in any order, and a harness list may repeat a name. The last check shows that
// --org takes a 64-character slug, against the 65-character refusal below.
TEST(ArgPolicy, AcceptsEveryRowsCommandLines) {
  const std::string slug64(64, 'a');
  const Accepted cases[] = {
      {"agent status --json", "agent", false},
      {"agent detect --json", "agent", false},
      {"agent verify --harness stella --json", "agent", false},
      {"agent verify --json --harness claude-desktop", "agent", false},
      {"agent enroll", "agent", true},
      {"agent enroll --harness codex,cursor --org acme-1 --workspace ws_2.x", "agent", true},
      {"agent enroll --harness codex,codex", "agent", true},
      {"agent reassign --org 9lives --default", "agent", true},
      {"agent unenroll --purge --all --harness cursor", "agent", true},
      {"login --browser", "login", false},
      {"login --signup --browser", "login", false},
      {"credential login --harness codex", "credential", false},
      {"credential login --harness claude-code", "credential", false},
      {"logout", "logout", true},
  };
  for (const Accepted& c : cases) {
    Result<const SidecarRule*> rule = check_sidecar_args(words(c.line));
    ASSERT_TRUE(rule.ok()) << c.line << ": " << rule.error();
    // Comparing the rule's first word checks that the line matched the row it belongs to.
    EXPECT_EQ((*rule)->words.front(), c.first_word_of_row) << c.line;
    EXPECT_EQ((*rule)->marks_activity, c.marks_activity) << c.line;
  }
  EXPECT_TRUE(check_sidecar_args({"agent", "enroll", "--org", slug64}).ok());
}

TEST(ArgPolicy, RefusesWithTheReasonAndTheWholeLine) {
  const std::string slug65(65, 'a');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "Pellix does not run `pellix `: not a command the app sends"},
      {words("agent"), "Pellix does not run `pellix agent`: not a command the app sends"},
      {words("agent start"),
       "Pellix does not run `pellix agent start`: not a command the app sends"},
      {words("status"), "Pellix does not run `pellix status`: not a command the app sends"},
      {words("Agent status --json"),
       "Pellix does not run `pellix Agent status --json`: not a command the app sends"},
      {words("agent status"), "Pellix does not run `pellix agent status`: --json is missing"},
      {words("agent status --json --json"),
       "Pellix does not run `pellix agent status --json --json`: --json is given twice"},
      {words("agent verify --json"),
       "Pellix does not run `pellix agent verify --json`: --harness is missing"},
      {words("agent verify --harness --json"),
       "Pellix does not run `pellix agent verify --harness --json`: \"--json\" is not a value "
       "--harness takes"},
      {words("agent verify --harness emacs --json"),
       "Pellix does not run `pellix agent verify --harness emacs --json`: \"emacs\" is not a value "
       "--harness takes"},
      {words("agent enroll --harness codex,"),
       "Pellix does not run `pellix agent enroll --harness codex,`: \"codex,\" is not a value "
       "--harness takes"},
      {{"agent", "enroll", "--harness", "codex, cursor"},
       "Pellix does not run `pellix agent enroll --harness codex, cursor`: \"codex, cursor\" is "
       "not "
       "a value --harness takes"},
      {words("agent enroll --harness ,codex"),
       "Pellix does not run `pellix agent enroll --harness ,codex`: \",codex\" is not a value "
       "--harness takes"},
      {words("agent enroll --org"),
       "Pellix does not run `pellix agent enroll --org`: --org has no value"},
      {words("agent enroll --org -acme"),
       "Pellix does not run `pellix agent enroll --org -acme`: \"-acme\" is not a value --org "
       "takes"},
      {{"agent", "enroll", "--org", slug65},
       "Pellix does not run `pellix agent enroll --org " + slug65 + "`: \"" + slug65 +
           "\" is not a value --org takes"},
      {words("agent enroll --org a --org b"),
       "Pellix does not run `pellix agent enroll --org a --org b`: --org is given twice"},
      {words("agent enroll --json"),
       "Pellix does not run `pellix agent enroll --json`: --json is not a flag it passes"},
      {words("agent unenroll --harness codex,cursor"),
       "Pellix does not run `pellix agent unenroll --harness codex,cursor`: \"codex,cursor\" is "
       "not "
       "a value --harness takes"},
      {words("credential login --harness cursor"),
       "Pellix does not run `pellix credential login --harness cursor`: \"cursor\" is not a value "
       "--harness takes"},
      {words("logout --all"),
       "Pellix does not run `pellix logout --all`: --all is not a flag it passes"},
      {words("login --signup"),
       "Pellix does not run `pellix login --signup`: --browser is missing"},
      {{"agent", "enroll", "--org", "a\"b\\c\nd\x01"},
       "Pellix does not run `pellix agent enroll --org a\"b\\c\nd\x01`: \"a\\\"b\\\\c\\nd\\u{1}\" "
       "is "
       "not a value --org takes"},
  };
  for (const auto& [args, message] : cases) {
    Result<const SidecarRule*> rule = check_sidecar_args(args);
    ASSERT_FALSE(rule.ok()) << message;
    // The whole message must match exactly, not just the reason.
    EXPECT_EQ(rule.error(), message);
  }
}

// A slug starts with a letter or digit and may contain . - and _. Empty, a leading underscore,
// spaces and non-ASCII bytes all fail. Harness names are case-sensitive, and a list may not have
// empty items.
TEST(ArgPolicy, ValueChecks) {
  EXPECT_TRUE(is_slug("a"));
  EXPECT_TRUE(is_slug("0.a-b_c"));
  EXPECT_FALSE(is_slug(""));
  EXPECT_FALSE(is_slug("_a"));
  EXPECT_FALSE(is_slug("a b"));
  EXPECT_FALSE(is_slug("caf\xC3\xA9"));
  EXPECT_FALSE(is_harness_list(""));
  EXPECT_FALSE(is_harness_list("codex,,cursor"));
  EXPECT_TRUE(is_harness_list("claude-code,codex,cursor,stella,claude-desktop"));
  EXPECT_FALSE(is_harness_name("Codex"));
}

}  // namespace
}  // namespace pellix
