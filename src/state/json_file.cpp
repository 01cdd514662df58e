/*
 * Small helpers around read_regular_file and the JSON text parser. read_file_bytes reads with no
 * size limit and only reports whether the file was missing. read_json_file caps the size at
 * kMaxJsonFileBytes and folds every failure into an absent value. The dump functions write with
 * invalid UTF-8 replaced.
 */
#include "state/json_file.h"

#include <limits>

#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace pellix {

Result<std::string> read_file_bytes(const std::filesystem::path& path, bool* not_found) {
  FileReadFault fault = FileReadFault::None;
  Result<std::string> content =
      read_regular_file(path, std::numeric_limits<std::uint64_t>::max(), &fault);
  if (not_found != nullptr) *not_found = fault == FileReadFault::NotFound;
  return content;
}

std::optional<json> read_json_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_regular_file(path, kMaxJsonFileBytes);
  // UTF-8 is checked before parsing, so the parser only ever sees valid UTF-8 text.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  Result<json> value = parse_json_text(*bytes);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::string> get_string(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string dump_pretty(const json& value) {
  try {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception&) {
    return "{}";
  }
}

std::string dump_compact(const nlohmann::ordered_json& value) {
  // An indent of -1 means no line breaks. There is no catch here, so exceptions reach the caller.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellix
