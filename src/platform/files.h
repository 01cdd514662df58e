// Small file facts the standard library does not give.
#pragma once

#include <filesystem>

namespace pellix {

// The final destination of a chain of symbolic links (a relative destination counts from the
// link's folder), following at most 16; where a link cannot be read, the last path reached.
std::filesystem::path resolve_links(std::filesystem::path path);

// Whether this user may execute the file (links followed).
bool is_executable_file(const std::filesystem::path& path);

// Whether this user may create files in the folder.
bool is_writable_dir(const std::filesystem::path& path);

// Whether both paths lie on the same volume; false when either cannot be examined.
bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pellix
