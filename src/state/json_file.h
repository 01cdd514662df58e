// Reading JSON files the program does not own, and picking strings out of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

using nlohmann::json;

// No JSON file the program reads but does not own is larger than this; a larger one is treated
// as damaged.
inline constexpr std::uint64_t kMaxJsonFileBytes = 1024 * 1024;

// The whole file parsed as JSON; absent on any failure (missing, unreadable, not a regular file,
// larger than kMaxJsonFileBytes, not UTF-8, not JSON, nested too deep).
std::optional<json> read_json_file(const std::filesystem::path& path);

// The string member `key` of an object; absent for every other shape.
std::optional<std::string> get_string(const json& value, std::string_view key);

// Reads a whole regular file into memory; anything else (a folder, a pipe) is refused without
// waiting on it. The error is the system's text alone, or "not a regular file"; `not_found` is
// set when the file does not exist.
Result<std::string> read_file_bytes(const std::filesystem::path& path, bool* not_found = nullptr);

// Pretty JSON as every file and request body is written: two-space indentation, sorted keys,
// no final line end. Invalid UTF-8 in strings is replaced rather than failing.
std::string dump_pretty(const json& value);

// Compact JSON for answers and events.
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace pellix
