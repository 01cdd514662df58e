/*
 * Follows a chain of symbolic links to its final path, stopping after sixteen hops or at the first
 * error.
 */
#include "platform/files.h"

namespace pellix {

namespace fs = std::filesystem;

fs::path resolve_links(fs::path path) {
  constexpr int kMaxLinksFollowed = 16;
  for (int i = 0; i < kMaxLinksFollowed; ++i) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) break;
    fs::path destination = fs::read_symlink(path, error);
    if (error) break;
    // Relative targets resolve against the link's folder.
    path = destination.is_absolute() ? destination : path.parent_path() / destination;
  }
  return path;
}

}  // namespace pellix
