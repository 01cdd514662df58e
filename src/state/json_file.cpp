#include "state/json_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/utf8.h"

namespace pellix {

Result<std::string> read_file_bytes(const std::filesystem::path& path, bool* not_found) {
  if (not_found != nullptr) *not_found = false;
  std::error_code kind;
  if (std::filesystem::is_directory(path, kind)) {
    return fail(std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (not_found != nullptr) *not_found = error == ENOENT;
    return fail(error != 0 ? std::strerror(error) : "cannot open the file");
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno != 0 ? std::strerror(errno) : "read error");
  return content;
}

std::optional<json> read_json_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  json value = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellix
