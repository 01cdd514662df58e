/*
 * Tests json_nesting_depth, which counts the deepest array or object nesting while skipping string
 * contents. It also tests the parse helpers, which refuse text nested past kMaxJsonNesting, report
 * a fault kind for each failure, and keep key order in the ordered form.
 */
#include "base/json_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellix {
namespace {

// Stray closing brackets neither push the depth below zero nor hide later openers, so five '['
// after four ']' still give depth 5.
TEST(JsonNestingDepth, CountsArraysAndObjectsOutsideStrings) {
  const struct {
    std::string text;
    int depth;
  } cases[] = {
      {"", 0},
      {"42", 0},
      {"{}", 1},
      {R"([{"a": [1]}, []])", 3},
      {R"(["[[[", "{{{"])", 1},
      {R"(["\"[[", {}])", 2},             // an escaped quote does not end the string
      {R"(["\\", [[]]])", 3},             // an escaped backslash does not escape the quote
      {"]]]]" + std::string(5, '['), 5},  // stray closers hide nothing that follows
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(ParseJsonText, RefusesDeepNestingBeforeParsing) {
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  JsonFault fault = JsonFault::None;
  EXPECT_TRUE(parse_json_text(nested(kMaxJsonNesting), &fault).ok());
  EXPECT_EQ(fault, JsonFault::None);

  // One level past the limit and a million and a half levels both get the depth error with
  // TooDeep, not a parse error.
  for (const std::string& text : {nested(kMaxJsonNesting + 1), nested(1'500'000)}) {
    Result<nlohmann::ordered_json> deep = parse_ordered_json_text(text, &fault);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "nests deeper than 64 levels");
    EXPECT_EQ(fault, JsonFault::TooDeep);
  }

  // A missing value, a Latin-1 byte that is not UTF-8, and empty text all come back as NotJson,
  // carrying the parser's message.
  for (const char* text : {"{\"a\": }", "[\"caf\xE9\"]", ""}) {
    Result<nlohmann::json> bad = parse_json_text(text, &fault);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_THAT(bad.error(), ::testing::HasSubstr("parse error"));
    EXPECT_EQ(fault, JsonFault::NotJson);
  }

  // The ordered variant keeps keys as written, z before a.
  Result<nlohmann::ordered_json> ordered = parse_ordered_json_text(R"({"z": 1, "a": 2})");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace pellix
