/*
 * Reads the tail of a file on POSIX: opens it without blocking, checks on the open descriptor that
 * it is a regular file, sizes the window from fstat, seeks to the window's start and reads until
 * end of file or until the window is full.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/file_window.h"
#include "platform/open_file_posix.h"
#include "platform/path_text.h"

namespace pellix {

namespace {

Failure step_failed(const char* step, const std::filesystem::path& path, int error) {
  return fail(std::string(step) + " " + display_path(path) + ": " + std::strerror(error));
}

}  // namespace

Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
  FileTail tail;
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) {
    const int error = errno;
    // A missing file is a success with `missing` set, not an error.
    if (error == ENOENT) {
      tail.missing = true;
      return tail;
    }
    return step_failed("cannot open", path, error);
  }

  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) return step_failed("cannot read the size of", path, errno);
  if (S_ISDIR(facts.st_mode)) return step_failed("cannot read", path, EISDIR);
  if (!S_ISREG(facts.st_mode)) {
    return fail("cannot read " + display_path(path) + ": not a regular file");
  }
  // A negative size counts as zero; for example a 1000-byte file with max_bytes 300 starts at 700,
  // while a 200-byte file starts at 0 and yields all 200 bytes.
  tail.size = facts.st_size > 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
  tail.start = tail.size > max_bytes ? tail.size - max_bytes : 0;

  if (::lseek(file.fd(), static_cast<off_t>(tail.start), SEEK_SET) < 0) {
    return step_failed("cannot seek in", path, errno);
  }

  // The writer may append between fstat and here; the window stays at `max_bytes` all the same.
  tail.bytes.resize(static_cast<std::size_t>(max_bytes));
  std::size_t filled = 0;
  while (filled < tail.bytes.size()) {
    const ssize_t got = ::read(file.fd(), tail.bytes.data() + filled, tail.bytes.size() - filled);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return step_failed("cannot read", path, errno);
    }
    // End of file before the window is full is normal; the resize below drops the unused space.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  tail.bytes.resize(filled);
  return tail;
}

}  // namespace pellix
