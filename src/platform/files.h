// Small file facts the standard library does not give.
#pragma once

#include <filesystem>

namespace pellix {

// Whether this user may execute the file (links followed).
bool is_executable_file(const std::filesystem::path& path);

// Whether this user may create files in the folder.
bool is_writable_dir(const std::filesystem::path& path);

// Whether both paths lie on the same volume; false when either cannot be examined.
bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pellix
