// Where the bundled tools are and what every tool run receives in its environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace pellix {

// The folder holding the running executable; recomputed on each call.
std::optional<std::filesystem::path> sidecar_dir();

// The rule alone: a folder (as text) is transient when it is an AppImage mount, a translocated
// macOS app or a mounted disk image, or when the program runs from an AppImage (`in_appimage`,
// see sidecar/appimage.h).
bool is_transient_path(std::string_view folder_text, bool in_appimage);

// `is_transient_path` of `sidecar_dir`, computed once per process and kept.
bool is_transient_location();

// The tool file name: "{tool}.exe" on Windows, "{tool}" elsewhere.
std::string tool_file_name(std::string_view tool, OsFlavor os = kNativeOs);

// The text of `version_bin_dir` when both tool files are regular files there; absent otherwise.
std::optional<std::string> bin_dir();

// The two variables every tool run gets on top of the program's own environment.
std::vector<std::pair<std::string, std::string>> sidecar_environment();

}  // namespace pellix
