/*
 * Splits a PATH-style list into folders and probes them in order for a command, returning the
 * first match as display text. find_on_path feeds in this process's PATH with the native OS
 * flavour; find_in_path_list can be given any list and flavour.
 */
#include "state/path_lookup.h"

#include <filesystem>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace pellix {

namespace fs = std::filesystem;

// On Windows, quotes are removed wherever they occur, not only at the ends. For example, "C:\a
// b";;D:\c gives C:\a b and D:\c, and on other systems /bin::/usr/bin: gives /bin and /usr/bin.
std::vector<std::string> split_path_list(std::string_view list, OsFlavor os) {
  const char separator = os == OsFlavor::Windows ? ';' : ':';
  std::vector<std::string> dirs;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) dirs.push_back(current);
    current.clear();
  };
  for (char c : list) {
    if (c == separator) {
      flush();
    } else if (!(os == OsFlavor::Windows && c == '"')) {
      current += c;
    }
  }
  flush();
  return dirs;
}

std::optional<std::string> find_in_path_list(std::string_view list, std::string_view name,
                                             OsFlavor os) {
  for (const std::string& dir : split_path_list(list, os)) {
    if (os == OsFlavor::Windows) {
      // Both extensions are tried in one folder before moving to the next, so a .cmd in an earlier
      // folder beats a .exe in a later one.
      for (const char* extension : {".exe", ".cmd"}) {
        fs::path candidate = path_from_utf8(dir) / (std::string(name) + extension);
        std::error_code error;
        // A file that cannot be examined counts as absent; the error is not reported.
        if (fs::is_regular_file(candidate, error)) return display_path(candidate);
      }
    } else {
      fs::path candidate = path_from_utf8(dir) / std::string(name);
      std::error_code error;
      if (fs::is_regular_file(candidate, error) && is_executable_file(candidate)) {
        return display_path(candidate);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view name) {
  std::optional<std::string> list = env_text("PATH");
  if (!list) return std::nullopt;
  return find_in_path_list(*list, name, kNativeOs);
}

}  // namespace pellix
