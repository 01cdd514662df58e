// Writing a file so that its content has reached the disk before it is used.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Creates or truncates `path`, writes `content`, flushes it to the disk and closes it.
// The error is the system's text alone.
Status write_file_durably(const std::filesystem::path& path, std::string_view content);

}  // namespace pellix
