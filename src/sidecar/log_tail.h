// The end of the daemon's log, as the window shows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace pellix {

// Never more than this much of the log is read, however long it has grown.
inline constexpr std::uint64_t kLogWindowBytes = 262144;  // 256 KiB
inline constexpr std::uint64_t kLogMaxLines = 5000;

// The last `lines` lines (at most kLogMaxLines) of `path`, a daemon log the collector keeps
// appending to, joined by "\n" with none at the end. Only the last kLogWindowBytes are read;
// when that window starts after the beginning its first, possibly cut, line is dropped. Line ends
// are "\n" or "\r\n"; invalid UTF-8 becomes U+FFFD. A missing file gives "". The file is never
// written or locked.
Result<std::string> tail_log_file(const std::filesystem::path& path, std::uint64_t lines);

// `tail_log_file` of the current environment's daemon log.
Result<std::string> log_tail(std::uint64_t lines);

}  // namespace pellix
