/*
 * CommandArgs looks up a key in the call's JSON object through `find`, then each typed getter
 * checks the value's type and returns a copy of it or a failure built by `wrong_type`. Every error
 * shares one form: "invalid args `key` for command `name`: ..." followed by either the missing-key
 * clause or the found and expected types. `optional` turns the missing-key failure into a null
 * pointer, and `missing_or_invalid` rebuilds whichever error a getter would have given for a key.
 */
#include "commands/command_args.h"

namespace pellix {

using nlohmann::json;

namespace {

// Numbers keep their text, e.g. "integer 7" or "floating point 1.5". Strings are quoted, and
// invalid UTF-8 is replaced rather than making dump throw. Any other value gets only its type
// name, such as "array", "object", "null" or "boolean".
std::string describe(const json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    return "integer " + value.dump();
  }
  if (value.is_number_float()) return "floating point " + value.dump();
  if (value.is_string())
    return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
  return std::string(value.type_name());
}

}  // namespace

// When the arguments are not an object (null, an array, a number), every key counts as missing.
// The pointer returned points into `args_` and stays valid only as long as that object does.
Result<const json*> CommandArgs::find(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: command " + std::string(command_) + " missing required key " + std::string(key));
}

Failure CommandArgs::wrong_type(std::string_view key, std::string_view expected,
                                const json& found) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  Result<const json*> value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return wrong_type(key, "a boolean", **value);
  return (*value)->get<bool>();
}

// With max 0xFFFFFFFF, 4294967295 passes, while 4294967296, -1 and 3.0 all fail with the same type
// error. A float is never an integer here.
Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key, std::uint64_t max) const {
  Result<const json*> value = find(key);
  if (!value) return fail(value.error());
  const json& v = **value;
  // Parsed text gives unsigned numbers; values built in code may be signed.
  const bool non_negative =
      v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  // The short-circuit on `non_negative` keeps a negative signed value from ever being read as
  // uint64_t.
  const bool fits = non_negative && v.get<std::uint64_t>() <= max;
  if (!fits) return wrong_type(key, "an unsigned integer up to " + std::to_string(max), v);
  return v.get<std::uint64_t>();
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  Result<const json*> value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return wrong_type(key, "a string", **value);
  return (*value)->get<std::string>();
}

// An empty array gives an empty list. The first item that is not a string fails the whole call,
// and the message describes that item, not the array.
Result<std::vector<std::string>> CommandArgs::strings(std::string_view key) const {
  Result<const json*> value = find(key);
  if (!value) return fail(value.error());
  const json& v = **value;
  if (!v.is_array()) return wrong_type(key, "a sequence of strings", v);
  std::vector<std::string> out;
  for (const json& item : v) {
    if (!item.is_string()) return wrong_type(key, "a sequence of strings", item);
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<json> CommandArgs::any(std::string_view key) const {
  Result<const json*> value = find(key);
  if (!value) return fail(value.error());
  return **value;
}

// For allowed {"a", "b"} and value "c", the message ends "unknown variant `c`, expected `a`, `b`".
// A value that is not a string fails earlier, in `string`.
Result<std::string> CommandArgs::one_of(std::string_view key,
                                        std::initializer_list<std::string_view> allowed) const {
  Result<std::string> value = string(key);
  if (!value) return value;
  for (std::string_view candidate : allowed) {
    if (*value == candidate) return value;
  }
  std::string expected;
  for (std::string_view candidate : allowed) {
    expected += (expected.empty() ? "`" : ", `") + std::string(candidate) + "`";
  }
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: unknown variant `" + *value + "`, expected " + expected);
}

// `find` fails only on a missing key, so this never fails and null means absent.
Result<const json*> CommandArgs::optional(std::string_view key) const {
  Result<const json*> value = find(key);
  if (!value) return static_cast<const json*>(nullptr);
  return value;
}

// A missing key gives the same message as `find`. A present key gives a type error against
// `expected`, whatever its actual type.
Failure CommandArgs::missing_or_invalid(std::string_view key, std::string_view expected) const {
  Result<const json*> value = find(key);
  if (!value) return fail(value.error());
  return wrong_type(key, expected, **value);
}

}  // namespace pellix
