// Whether the program runs as an AppImage: the one rule that the program folder's transient flag,
// the updater's choice of package and the AppImage replacement all follow.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pellix {

struct AppImageFacts {
  std::optional<std::string> appimage;              // APPIMAGE
  std::optional<std::string> appdir;                // APPDIR
  std::optional<std::filesystem::path> executable;  // the running executable, links resolved
  bool appimage_is_file = false;                    // whether APPIMAGE names a regular file
};

// An AppImage's runtime mounts the image, sets APPIMAGE (the image file) and APPDIR (the mount)
// and starts the program inside the mount. Every program started from there, a terminal and all
// it runs included, inherits both variables, so they describe this process only when its own
// executable lies inside APPDIR (an absolute folder below the root) and APPIMAGE names a regular
// file by an absolute path. The paths are compared as written, segment by segment.
bool runs_from_appimage(const AppImageFacts& facts);

// The AppImage this process runs from, as APPIMAGE names it, when `runs_from_appimage` holds for
// the process's own environment and executable; absent otherwise. Looks afresh on each call.
std::optional<std::filesystem::path> running_appimage();

}  // namespace pellix
