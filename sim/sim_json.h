// JSON as the stand-ins read and write it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::sim {

using nlohmann::json;

// The whole file parsed as JSON; absent when it is missing, unreadable or not JSON.
std::optional<json> read_json_file(const std::filesystem::path& path);

// The string member `key` of an object; absent for every other shape.
std::optional<std::string> get_string(const json& value, std::string_view key);

// Two-space indentation, sorted keys; invalid UTF-8 in strings is replaced.
std::string dump_pretty(const json& value);

// Applies a patch knob's object to `target`: objects merge member by member, every other value
// replaces the member (null included), and the text "(absent)" removes it.
void apply_patch(json& target, const json& patch);

// One line of JSON, members in the order they were added.
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace pellix::sim
