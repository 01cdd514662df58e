#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/open_file_posix.h"

namespace pellix {

namespace {

Failure read_failed(FileReadFault kind, std::string text, FileReadFault* fault) {
  if (fault != nullptr) *fault = kind;
  return fail(std::move(text));
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

bool is_writable_dir(const std::filesystem::path& path) {
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Whether the file system refused the flags rather than the rename.
bool flags_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!flags_unsupported(errno)) return last_error();
  // A second name for the entry (a link itself, not followed) fails where `to` exists.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

std::error_code exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (flags_unsupported(errno)) return std::make_error_code(std::errc::operation_not_supported);
  return last_error();
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FileReadFault* fault) {
  if (fault != nullptr) *fault = FileReadFault::None;
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; the type is
  // checked on the open descriptor, so nothing can be swapped in between.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) {
    const int error = errno;
    return read_failed(error == ENOENT ? FileReadFault::NotFound : FileReadFault::System,
                       std::strerror(error), fault);
  }
  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) {
    return read_failed(FileReadFault::System, std::strerror(errno), fault);
  }
  if (S_ISDIR(facts.st_mode)) {
    return read_failed(FileReadFault::NotRegular, std::strerror(EISDIR), fault);
  }
  if (!S_ISREG(facts.st_mode)) {
    return read_failed(FileReadFault::NotRegular, "not a regular file", fault);
  }
  const auto too_large = [&] {
    return read_failed(FileReadFault::TooLarge,
                       "larger than " + std::to_string(max_bytes) + " bytes", fault);
  };
  if (facts.st_size > 0 && static_cast<std::uint64_t>(facts.st_size) > max_bytes) {
    return too_large();
  }

  // The file may grow while it is read (and files under /proc report no size at all), so the
  // limit holds for what is read, not for what fstat said.
  std::string content;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.fd(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failed(FileReadFault::System, std::strerror(errno), fault);
    }
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > max_bytes - content.size()) return too_large();
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<Status(std::string_view)>& each) {
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) return fail(std::strerror(errno));
  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(facts.st_mode)) return fail(std::strerror(EISDIR));
  if (!S_ISREG(facts.st_mode)) return fail("not a regular file");
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t got = ::read(file.fd(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (got == 0) return ok_status();
    if (Status taken = each(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        !taken) {
      return taken;
    }
  }
}

}  // namespace pellix
