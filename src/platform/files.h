// Small file facts the standard library does not give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace pellix {

// What stopped `read_regular_file`, for callers that word each case their own way.
enum class FileReadFault { None, NotFound, NotRegular, TooLarge, System };

// The whole content of a regular file (links followed) of at most `max_bytes`. Anything else is
// refused without waiting on it: a pipe or a device is never read. The error is the system's
// text ("Is a directory" for a folder), "not a regular file", or "larger than {max_bytes}
// bytes"; `fault` says which kind it is.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FileReadFault* fault = nullptr);

// The final destination of a chain of symbolic links (a relative destination counts from the
// link's folder), following at most 16; where a link cannot be read, the last path reached.
std::filesystem::path resolve_links(std::filesystem::path path);

// Whether this user may execute the file (links followed).
bool is_executable_file(const std::filesystem::path& path);

// Whether this user may create files in the folder.
bool is_writable_dir(const std::filesystem::path& path);

// Whether both paths lie on the same volume; false when either cannot be examined.
bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// Hands the file's bytes to `each`, a chunk at a time, through a descriptor no child process
// inherits. The error is the system's text alone; a folder or anything but a regular file is
// refused.
Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<Status(std::string_view)>& each);

// Renames `from` to `to` only if nothing, not even a link, has the name `to` (then the error is
// std::errc::file_exists). Empty on success.
std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Swaps the entries named `a` and `b` in one step; both must exist. Empty on success; where the
// system cannot swap, std::errc::operation_not_supported.
std::error_code exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pellix
