// Writing a file so that its content has reached the disk before it is used.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Creates or truncates `path`, writes `content`, flushes it to the disk and closes it.
// The error is the system's text alone.
Status write_file_durably(const std::filesystem::path& path, std::string_view content);

// Replaces `target` (a path whose links are already resolved) with `content` in one step: a new
// temporary file beside it, under a name nobody can guess, created only if nothing (not even a
// link) has that name, readable by the user alone until it takes the mode of the file it
// replaces, flushed to the disk, then renamed over `target`. A target the user may not write is
// refused ("Permission denied") and kept. The temporary file is removed on any failure. The error
// is the system's text alone.
Status replace_file_durably(const std::filesystem::path& target, std::string_view content);

// Copies `source` over `target` the same way: a new private temporary file beside `target` that
// takes the source's permission bits, flushed, then renamed over it. The error is the system's
// text alone (reading or writing).
Status copy_file_durably(const std::filesystem::path& source, const std::filesystem::path& target);

// The name of a temporary file beside `target`: `.{name}.pellix-{pid}-{random}.tmp`.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

}  // namespace pellix
