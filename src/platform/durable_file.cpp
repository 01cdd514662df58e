/*
 * Names temporary files beside a target, and recognizes and removes those left by writers that
 * have ended. temp_path_beside builds the current form, which carries this process's id and random
 * hex. temp_name_owner parses that form and two earlier ones back to the id they carry.
 * remove_stale_temps_beside deletes each matching entry that is not a folder and whose process no
 * longer runs.
 */
#include "platform/durable_file.h"

#include <algorithm>
#include <string>

#include "base/random_hex.h"
#include "platform/env.h"
#include "platform/path_text.h"

namespace pellix {

std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
  // A target with no file name, such as a path ending in a separator, uses "file" as its name.
  const std::string name = target.filename().empty() ? "file" : display_path(target.filename());
  return target.parent_path() / ("." + name + ".pellix-" + std::to_string(current_process_id()) +
                                 "-" + random_hex(16) + ".tmp");
}

namespace {

template <typename Test>
bool all_of(std::string_view text, Test test) {
  // Empty text counts as no match, so an empty pid or suffix is rejected.
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_lower_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

std::optional<unsigned long> parse_pid(std::string_view digits) {
  // Allowing at most nine digits keeps the value within 999999999, so stoul cannot overflow and
  // throw.
  if (!all_of(digits, is_digit) || digits.size() > 9) {
    return std::nullopt;
  }
  return std::stoul(std::string(digits));
}

}  // namespace

std::optional<unsigned long> temp_name_owner(std::string_view file_name,
                                             std::string_view target_name) {
  const std::string head = "." + std::string(target_name) + ".";
  if (!file_name.starts_with(head) || !file_name.ends_with(".tmp")) return std::nullopt;
  // Strips the head and the four characters of ".tmp": for target "a", the name
  // ".a.pellix-42-x.tmp" leaves "pellix-42-x".
  std::string_view rest = file_name.substr(head.size(), file_name.size() - head.size() - 4);
  const bool tagged = rest.starts_with("pellix-");
  if (tagged) rest.remove_prefix(7);
  const std::size_t dash = rest.find('-');
  const std::string_view pid = rest.substr(0, dash);
  // With no dash, only the tagged form is accepted.
  if (dash == std::string_view::npos) {
    // `.{name}.pellix-{pid}.tmp`, the settings and start-up file writers of earlier releases
    return tagged ? parse_pid(pid) : std::nullopt;
  }
  const std::string_view suffix = rest.substr(dash + 1);
  // `.{name}.pellix-{pid}-{random}.tmp` now; `.{name}.{pid}-{nanoseconds}.tmp` for earlier copies
  const bool known =
      tagged ? suffix.size() == 32 && all_of(suffix, is_lower_hex) : all_of(suffix, is_digit);
  return known ? parse_pid(pid) : std::nullopt;
}

void remove_stale_temps_beside(const std::filesystem::path& target) {
  const std::string target_name = display_path(target.filename());
  std::error_code error;
  // A folder that cannot be listed, or a failed step of the iterator, ends the loop quietly.
  std::filesystem::directory_iterator it(target.parent_path(), error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::optional<unsigned long> owner =
        temp_name_owner(display_path(it->path().filename()), target_name);
    // Entries with no owner, or whose owner still runs (this process included), are kept.
    if (!owner || process_is_running(*owner)) continue;
    std::error_code ignored;
    // symlink_status judges a link by itself, so links and files are removed, but a folder bearing
    // such a name never is.
    if (!std::filesystem::is_directory(it->symlink_status(ignored))) {
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace pellix
