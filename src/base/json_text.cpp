/*
 * Parses outside JSON in two passes: a cheap bracket scan measures nesting, and only text within
 * kMaxJsonNesting reaches nlohmann's parser, whose exceptions become failed results. The fault
 * argument, when given, tells the two refusals apart.
 */
#include "base/json_text.h"

#include <string>

namespace pellix {

namespace {

template <typename Json>
Result<Json> parse_limited(std::string_view text, JsonFault* fault) {
  // Reset first so a reused fault never keeps an earlier outcome.
  if (fault != nullptr) *fault = JsonFault::None;
  if (json_nesting_depth(text) > kMaxJsonNesting) {
    if (fault != nullptr) *fault = JsonFault::TooDeep;
    return fail("nests deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  }
  try {
    return Json::parse(text);
  } catch (const typename Json::exception& error) {
    if (fault != nullptr) *fault = JsonFault::NotJson;
    return fail(error.what());
  }
}

}  // namespace

int json_nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket too many is the parser's to refuse; it must not hide later depth.
      --depth;
    }
  }
  // Brackets inside strings and escaped quotes are skipped, so {"a":"[[["} counts 1; the depth > 0
  // guard makes ]][[ count 2 rather than 0.
  return deepest;
}

Result<nlohmann::json> parse_json_text(std::string_view text, JsonFault* fault) {
  return parse_limited<nlohmann::json>(text, fault);
}

Result<nlohmann::ordered_json> parse_ordered_json_text(std::string_view text, JsonFault* fault) {
  return parse_limited<nlohmann::ordered_json>(text, fault);
}

}  // namespace pellix
