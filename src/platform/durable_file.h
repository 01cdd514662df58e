// Writing a file so that its content has reached the disk before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
// refused ("Permission denied") and kept; one of another account keeps its owner when root writes
// it and is refused otherwise ("it belongs to another user"). The temporary file is removed on any
// failure. The error is the system's text alone.
Status replace_file_durably(const std::filesystem::path& target, std::string_view content);

// Copies `source` over `target` the same way: a new private temporary file beside `target` that
// takes the source's permission bits and modification time (and an existing target's owner, as
// above), flushed, then renamed over it. The error is the system's
// text alone (reading or writing).
Status copy_file_durably(const std::filesystem::path& source, const std::filesystem::path& target);

// For a file with other hard links (a start-up file linked into a dotfiles folder), which a
// rename would split from them: appends `text` to `target` in place, flushed; on any failure the
// file is cut back to its old length, so no part of `text` stays. The error is the system's text.
Status append_in_place(const std::filesystem::path& target, std::string_view text);

// Cuts `target` to its first `size` bytes in place, flushed: one step, so a kill leaves either
// length. The error is the system's text.
Status truncate_in_place(const std::filesystem::path& target, std::uint64_t size);

// The name of a temporary file beside `target`: `.{name}.pellix-{pid}-{random}.tmp`.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// Whether `file_name` is one of the temporary names this program gives files beside a file
// named `target_name` (today's and earlier releases' forms), and the process id it carries.
std::optional<unsigned long> temp_name_owner(std::string_view file_name,
                                             std::string_view target_name);

// Removes the temporary files beside `target` that a writer killed before it finished left
// behind: only this program's names, and only those whose process has ended.
void remove_stale_temps_beside(const std::filesystem::path& target);

// Whether a process with this id runs now.
bool process_is_running(unsigned long pid);

}  // namespace pellix
