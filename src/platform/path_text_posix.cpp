/*
 * On POSIX a path is the text's bytes unchanged; only display_path decodes them, lossily, for
 * showing.
 */
#include "base/utf8.h"
#include "platform/path_text.h"

namespace pellix {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::string(text));
}

std::string display_path(const fs::path& path) {
  return decode_utf8_lossy(path.native());
}

}  // namespace pellix
