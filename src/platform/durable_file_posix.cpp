/*
 * Implements the durable writes on POSIX. Every write goes through a file descriptor, is flushed
 * with fsync before close, and reports failures as strerror text. replace_file_durably and
 * copy_file_durably follow the same path: clear stale temporary files, create an exclusive,
 * no-follow, 0600 file beside the target, give it the old file's owner and mode, write, flush,
 * then rename it over the target, unlinking it on failure. append_in_place and truncate_in_place
 * change the file itself, so its hard links stay joined. process_is_running probes a process with
 * signal 0.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/durable_file.h"

namespace pellix {

namespace {

// Writes everything and flushes it to the disk; closes `fd` in every case.
Status write_all_and_close(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // A short write advances the pointer and loops; EINTR retries without moving.
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // fsync runs before close so the content is on disk before the caller renames or uses the file;
  // a failing close alone also fails the call.
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return ok_status();
}

// The file that replaces `old` keeps its owner: root gives it the old file's owner and group; any
// other account refuses to put a file of its own in the place of another's.
Status keep_owner(int fd, const struct stat& old) {
  // A file of the same owner needs nothing. Another account is refused unless it is root, which
  // copies the old uid and gid onto the new file.
  if (old.st_uid == ::geteuid()) return ok_status();
  if (::geteuid() != 0) return fail("it belongs to another user");
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) return fail(std::strerror(errno));
  return ok_status();
}

}  // namespace

Status write_file_durably(const std::filesystem::path& path, std::string_view content) {
  // The mode 0666 is narrowed by the umask; O_TRUNC empties the file before writing, so a failure
  // partway leaves only what was written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  return write_all_and_close(fd, content);
}

Status replace_file_durably(const std::filesystem::path& target, std::string_view content) {
  // Old leftovers are cleared before another temporary file is made.
  remove_stale_temps_beside(target);
  // A rename would replace a file the user made read-only; it stays as it is instead.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return fail(std::strerror(EACCES));
  }
  const std::filesystem::path temp = temp_path_beside(target);
  // O_EXCL with O_NOFOLLOW fails if any entry, even a dangling link, has the name; 0600 keeps the
  // file private until fchmod.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  auto abandon = [&](int error) {
    ::unlink(temp.c_str());
    return fail(std::strerror(error));
  };
  // The content is written only once the file has the owner and mode it will keep.
  struct stat old {};
  // With no old file, the temporary keeps its creation mode.
  if (::stat(target.c_str(), &old) == 0) {
    Status owned = keep_owner(fd, old);
    // The mask 07777 carries the setuid, setgid and sticky bits along with the permission bits.
    if (!owned || ::fchmod(fd, old.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      // A refusal from keep_owner is returned as is; otherwise the message comes from fchmod's
      // errno.
      return owned ? fail(std::strerror(error)) : owned;
    }
  }
  // write_all_and_close has already closed the descriptor on either outcome.
  if (Status written = write_all_and_close(fd, content); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename replaces the target in one step; on failure the temporary file is unlinked.
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  return ok_status();
}

Status copy_file_durably(const std::filesystem::path& source, const std::filesystem::path& target) {
  // fstat on the open source gives the mode and modification time of exactly the file being read.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const int error = errno;
    ::close(in);
    return fail(std::strerror(error));
  }
  remove_stale_temps_beside(target);
  const std::filesystem::path temp = temp_path_beside(target);
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return fail(std::strerror(error));
  }
  auto abandon = [&](int error) {
    ::close(in);
    ::close(out);
    ::unlink(temp.c_str());
    return fail(std::strerror(error));
  };
  // Only 0777 is taken here, so the source's setuid, setgid and sticky bits are not copied.
  if (::fchmod(out, info.st_mode & 0777) != 0) return abandon(errno);
  // Ownership follows the existing target, not the source.
  if (struct stat old{}; ::stat(target.c_str(), &old) == 0) {
    if (Status owned = keep_owner(out, old); !owned) {
      ::close(in);
      ::close(out);
      ::unlink(temp.c_str());
      return owned;
    }
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    // EINTR retries the read; a read of zero bytes is the end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return abandon(errno);
    if (got == 0) break;
    // The inner loop writes out short writes until the whole chunk is sent.
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t written = ::write(out, buffer + sent, static_cast<std::size_t>(got - sent));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return abandon(errno);
      sent += written;
    }
  }
  ::close(in);
  // The copy carries the source's modification time, as CopyFileW's copies do on Windows.
  const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  // futimens comes before fsync so the timestamp is flushed along with the data.
  if (::futimens(out, times) != 0 || ::fsync(out) != 0) {
    const int error = errno;
    ::close(out);
    ::unlink(temp.c_str());
    return fail(std::strerror(error));
  }
  // A failing close aborts before the rename, so the target is left as it was.
  if (::close(out) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(error));
  }
  return ok_status();
}

Status append_in_place(const std::filesystem::path& target, std::string_view text) {
  // No O_CREAT, so a missing file fails; O_APPEND puts every write at the end, and O_NOFOLLOW
  // refuses a link.
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // The length before writing is what a failure cuts the file back to.
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  const char* data = text.data();
  std::size_t left = text.size();
  int error = 0;
  // The loop stops at the first error other than EINTR.
  while (left > 0 && error == 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      error = errno;
    } else {
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Rollback errors are ignored, and the first error is the one reported.
  if (error != 0) {
    (void)!::ftruncate(fd, before.st_size);  // takes back whatever part got in
    (void)::fsync(fd);
  }
  // A close error is reported only if nothing failed earlier.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(std::strerror(error));
  return ok_status();
}

Status truncate_in_place(const std::filesystem::path& target, std::uint64_t size) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  int error = 0;
  // errno holds whichever of ftruncate or fsync failed.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(std::strerror(error));
  return ok_status();
}

bool process_is_running(unsigned long pid) {
  // kill with pid 0 would signal this process's own group, so 0 counts as not running.
  if (pid == 0) return false;
  // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
  // user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace pellix
