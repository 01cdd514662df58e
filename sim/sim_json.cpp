/*
 * Reads, writes and patches JSON with nlohmann::json without letting it throw: parsing uses the
 * non-throwing mode, and dumping replaces invalid UTF-8.
 */
#include "sim_json.h"

#include <fstream>
#include <iterator>

namespace pellix::sim {

std::optional<json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> get_string(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string dump_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

void apply_patch(json& target, const json& patch) {
  if (!patch.is_object()) return;
  if (!target.is_object()) target = json::object();
  for (auto member = patch.begin(); member != patch.end(); ++member) {
    // "(absent)" is checked first. Patch {"a":{"b":"(absent)"},"d":null} turns {"a":{"b":1,"c":2}}
    // into {"a":{"c":2},"d":null}.
    if (member->is_string() && member->get<std::string>() == "(absent)") {
      target.erase(member.key());
    } else if (member->is_object()) {
      // target[key] creates a null member if needed, and the recursive call turns it into an
      // object.
      apply_patch(target[member.key()], *member);
    } else {
      target[member.key()] = *member;
    }
  }
}

std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellix::sim
