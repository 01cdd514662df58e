#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/private_dir.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

Failure system_error() {
  return fail(std::strerror(errno));
}

}  // namespace

Status make_private_dir(const fs::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), error);
    if (error) return fail(error.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_error();
  // Opened without following a link, so the checks and the change hit the same folder.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail("it is not a folder");
    return system_error();
  }
  struct stat info {};
  Status status = ok_status();
  if (::fstat(fd, &info) != 0) {
    status = system_error();
  } else if (info.st_uid != ::geteuid()) {
    status = fail("it belongs to another user");
  } else if ((info.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    status = system_error();
  }
  ::close(fd);
  return status;
}

Status make_new_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return fail("it exists already");
    return system_error();
  }
  // The mode the umask left is set to 0700 the same way an existing folder's is.
  return make_private_dir(dir);
}

}  // namespace pellix
