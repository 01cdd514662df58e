/*
 * Matches a path's extension, lowered to ASCII, against a fixed list of kinds of text.
 */
#include "app/document_names.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/path_text.h"

namespace pellix {

bool is_document_name(const std::filesystem::path& path) {
  static constexpr std::string_view kDocuments[] = {".log",  ".txt",  ".json", ".jsonl", ".md",
                                                    ".toml", ".yaml", ".yml",  ".csv"};
  // Only the last extension counts, so "notes.txt.exe" gives ".exe" and is no document; no
  // extension matches nothing.
  const std::string extension = ascii_lower(display_path(path.extension()));
  for (std::string_view document : kDocuments) {
    if (extension == document) return true;
  }
  return false;
}

}  // namespace pellix
