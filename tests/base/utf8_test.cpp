/*
 * Tests lossy UTF-8 decoding, the validity check and truncation to a number of code points.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A well-begun sequence that is cut short becomes one U+FFFD. Each byte of an overlong form, a
// surrogate or a value above U+10FFFF gets its own.
TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidRun) {
  const std::string r = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"ascii", "plain", "plain"},
      {"valid multi-byte", "a\xC3\xA9\xE2\x80\xA6z", "a\xC3\xA9\xE2\x80\xA6z"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"cut three-byte char", "a\xE2\x80z", "a" + r + "z"},
      {"cut at end", "a\xE2\x80", "a" + r},
      {"cut at start", "\x80\xA6z", r + r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead", "\xFF", r},
  };
  for (const LossyCase& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
    // Input counts as valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8, FirstScalarValuesCountsCharactersNotBytes) {
  // é takes two bytes and the emoji four, yet each counts as one. A count past the end returns the
  // whole string.
  EXPECT_EQ(first_scalar_values("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_scalar_values("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(first_scalar_values("abc", 10), "abc");
  EXPECT_EQ(first_scalar_values("abc", 0), "");
}

}  // namespace
}  // namespace pellix
