/*
 * Decides whether this process runs from an AppImage. running_appimage gathers the facts from the
 * environment and the filesystem (APPIMAGE, APPDIR with its links resolved, the executable, and
 * whether APPIMAGE is a regular file). runs_from_appimage then judges those facts without touching
 * the system, so it can be tested on its own.
 */
#include "sidecar/appimage.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/path_text.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// The path with its links resolved when that is possible, else as it is.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  // canonical fails on a path that does not exist; the path is then kept as given.
  fs::path real = fs::canonical(path, error);
  return error ? path : real;
}

}  // namespace

bool runs_from_appimage(const AppImageFacts& facts) {
  if (!facts.appimage || !facts.appimage_is_file || !facts.appdir || !facts.executable) {
    return false;
  }
  if (!path_from_utf8(*facts.appimage).is_absolute()) return false;
  const fs::path mount = path_from_utf8(*facts.appdir).lexically_normal();
  const fs::path exe = facts.executable->lexically_normal();
  // A mount at the root is refused because every absolute executable path would lie inside it.
  if (!mount.is_absolute() || !exe.is_absolute() || mount == mount.root_path()) return false;

  // A trailing separator leaves an empty last segment, which is no part of the folder's name.
  std::vector<fs::path> folder(mount.begin(), mount.end());
  if (!folder.empty() && folder.back().empty()) folder.pop_back();
  const std::vector<fs::path> file(exe.begin(), exe.end());
  // Segments are compared whole, so /tmp/.mount_ab does not contain /tmp/.mount_abc/x. The size
  // check requires at least one more segment, so the folder itself does not count as being inside.
  return file.size() > folder.size() && std::equal(folder.begin(), folder.end(), file.begin());
}

std::optional<fs::path> running_appimage() {
  AppImageFacts facts;
  facts.appimage = env_text("APPIMAGE");
  facts.appdir = env_text("APPDIR");
  // Only an absolute APPDIR is resolved; a relative one is kept as written, and runs_from_appimage
  // then refuses it.
  if (facts.appdir && path_from_utf8(*facts.appdir).is_absolute()) {
    facts.appdir = display_path(resolved(path_from_utf8(*facts.appdir)));
  }
  if (std::optional<fs::path> exe = current_executable()) facts.executable = resolved(*exe);
  if (facts.appimage && !facts.appimage->empty()) {
    std::error_code error;
    facts.appimage_is_file = fs::is_regular_file(path_from_utf8(*facts.appimage), error);
  }
  if (!runs_from_appimage(facts)) return std::nullopt;
  return path_from_utf8(*facts.appimage);
}

}  // namespace pellix
