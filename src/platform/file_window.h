// Reading the end of a file that another program may still be appending to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace pellix {

struct FileTail {
  bool missing = false;     // the file does not exist; the rest is empty
  std::uint64_t size = 0;   // the file's size when it was opened
  std::uint64_t start = 0;  // where `bytes` begins in the file
  std::string bytes;        // at most `max_bytes`, from `start` to the end
};

// The last `max_bytes` bytes of `path`: starts at size - `max_bytes` (or at 0) and reads to the
// end, never more than `max_bytes` however much the file grows meanwhile. The file is only read:
// never written, never locked, shared with its writers; a pipe or a device in its place is
// refused without waiting on it. The error is one sentence naming the step that failed:
// "cannot open {path}: ...", "cannot read the size of {path}: ...", "cannot seek in {path}: ..."
// or "cannot read {path}: ..." ("...: not a regular file" for anything but a file).
Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace pellix
