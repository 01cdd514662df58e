/*
 * Finds the program's folder and tells whether it sits on a temporary mount or inside an AppImage.
 * It also builds tool file names for the running OS and reports the version bin folder, plus the
 * environment given to the tools.
 */
#include "sidecar/location.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/path_text.h"
#include "sidecar/appimage.h"
#include "state/host_env.h"

namespace pellix {

namespace fs = std::filesystem;

std::optional<fs::path> sidecar_dir() {
  return program_dir();
}

bool is_transient_path(std::string_view folder_text, bool in_appimage) {
  std::string text(folder_text);
  // Backslashes become forward slashes, so the same prefix and substring tests apply to paths
  // written either way.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text.starts_with("/tmp/.mount_") || text.find("/AppTranslocation/") != std::string::npos ||
         in_appimage || text.starts_with("/Volumes/");
}

bool is_transient_location() {
  // This is computed once per process, so later calls return the first answer.
  static const bool transient = [] {
    std::optional<fs::path> dir = sidecar_dir();
    if (!dir) return false;
    return is_transient_path(display_path(*dir), running_appimage().has_value());
  }();
  return transient;
}

std::string tool_file_name(std::string_view tool, OsFlavor os) {
  std::string name(tool);
  // ".exe" is added on Windows only when it is missing: "pellix" becomes "pellix.exe", and
  // "kesto.exe" stays as it is.
  if (os == OsFlavor::Windows && !name.ends_with(".exe")) name += ".exe";
  return name;
}

std::optional<std::string> bin_dir() {
  const fs::path dir = version_bin_dir(take_host_env());
  // The folder counts only when both tools are regular files there, and a filesystem error counts
  // as absent.
  for (const char* tool : {"pellix", "kesto"}) {
    std::error_code error;
    if (!fs::is_regular_file(dir / tool_file_name(tool), error)) return std::nullopt;
  }
  return display_path(dir);
}

std::vector<std::pair<std::string, std::string>> sidecar_environment() {
  // Unlike bin_dir, this names the version bin folder without checking that the tools exist.
  return {{"KESTO_BIN_DIR", display_path(version_bin_dir(take_host_env()))},
          {"PELLIX_DESKTOP_SIDECAR", "1"}};
}

}  // namespace pellix
