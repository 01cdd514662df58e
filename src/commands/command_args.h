// Decoding a command's arguments by key from the one JSON object the page sends. A missing key
// or a value of the wrong type ends the call with a sentence naming the command and the key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key, std::uint64_t max) const;
  Result<std::string> string(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;
  Result<nlohmann::json> any(std::string_view key) const;
  // A string that must be one of `allowed`.
  Result<std::string> one_of(std::string_view key,
                             std::initializer_list<std::string_view> allowed) const;
  // The value under `key`, or null when the call has none; never fails.
  Result<const nlohmann::json*> optional(std::string_view key) const;
  // The argument error for a key that is missing or not `expected`.
  Failure missing_or_invalid(std::string_view key, std::string_view expected) const;

 private:
  Result<const nlohmann::json*> find(std::string_view key) const;
  Failure wrong_type(std::string_view key, std::string_view expected,
                     const nlohmann::json& found) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace pellix
