/*
 * Converts between UTF-8 text and Windows UTF-16 paths, using widen one way and narrow the other.
 */
#include "platform/path_text.h"
#include "platform/wide_text_win32.h"

namespace pellix {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
  return fs::path(widen(text));
}

std::string display_path(const fs::path& path) {
  return narrow(path.native());
}

}  // namespace pellix
