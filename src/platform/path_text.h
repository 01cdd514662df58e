// The one way between the UTF-8 text the program keeps (settings, records, the environment as
// read by env_text, PATH entries) and the paths the file system takes. Under MinGW a narrow
// string made into a path is read in the ANSI code page, one byte a character for most of
// them, and a path made back into a narrow string can throw; every conversion goes through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pellix {

// The path `text` names. Windows: the text is UTF-8 and the path its UTF-16 form. Elsewhere:
// the text's bytes, which is what the system's file names are.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, for messages, reports and records; never throws. Lossy where the
// name is not Unicode: Windows replaces an unpaired surrogate, elsewhere an invalid byte
// sequence becomes U+FFFD. Records that must name such a file exactly keep its bytes
// (cli_install/journal.h).
std::string display_path(const std::filesystem::path& path);

}  // namespace pellix
