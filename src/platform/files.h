// Small file facts the standard library does not give.
#pragma once

#include <filesystem>

namespace pellix {

// Whether this user may execute the file (links followed).
bool is_executable_file(const std::filesystem::path& path);

}  // namespace pellix
