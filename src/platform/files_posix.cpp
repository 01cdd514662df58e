#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace pellix {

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

}  // namespace pellix
