// One rule for parsing JSON that comes from outside the program (files it does not own, answers
// from servers): nesting is bounded before the parser runs, since code that walks a value
// (copying it, writing it out) recurses once per level and a million brackets would exhaust
// the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Deeper arrays and objects than this are refused unread.
inline constexpr int kMaxJsonNesting = 64;

// The deepest nesting of arrays and objects, counted outside strings.
int json_nesting_depth(std::string_view text);

enum class JsonFault { None, TooDeep, NotJson };

// Parses outside text. The error is "nests deeper than 64 levels" (TooDeep) or the parser's own
// text (NotJson, which covers invalid UTF-8 in strings too).
Result<nlohmann::json> parse_json_text(std::string_view text, JsonFault* fault = nullptr);

// The same, keeping members in the order the text gives them.
Result<nlohmann::ordered_json> parse_ordered_json_text(std::string_view text,
                                                       JsonFault* fault = nullptr);

}  // namespace pellix
