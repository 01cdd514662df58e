/*
 * Runs a piece of a test in a forked child and returns the text it produced, reading it through a
 * pipe. run_forked does all of the work; run_in_child and run_unprivileged only choose whether a
 * root child first becomes uid and gid 65534. give_to_unprivileged hands a path and everything
 * under it to that same account, so that the child can reach files the test made as root.
 */
#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellix::testing {

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

uid_t unprivileged_uid() {
  // When the tests do not run as root, no switch is made, and the account is the caller itself.
  return ::geteuid() == 0 ? kNobody : ::geteuid();
}

gid_t unprivileged_gid() {
  return ::geteuid() == 0 ? kNobody : ::getegid();
}

void give_to_unprivileged(const std::filesystem::path& path) {
  // Only root can give files to another account.
  if (::geteuid() != 0) return;
  (void)::lchown(path.c_str(), kNobody, kNobody);
  std::error_code error;
  // symlink_status keeps a link to a folder from being walked as a folder.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
  // With the error-code form nothing throws; a folder that cannot be opened just ends the walk.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
    (void)::lchown(entry.path().c_str(), kNobody, kNobody);
  }
}

namespace {

std::optional<std::string> run_forked(const std::function<std::string()>& piece, bool drop,
                                      std::string* why) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    // Supplementary groups and the gid are dropped while the process is still root, because after
    // setuid it could no longer change them; exit code 3 reports that step.
    if (drop && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    // The text is written in a loop because a pipe write may take only part of it; exit code 4
    // means a write failed.
    const std::string text = piece();
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + sent, text.size() - sent);
      if (n <= 0) ::_exit(4);
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes once the child has exited, because the parent has closed
  // its own write end.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Any signal or nonzero exit discards the text read so far; exit code 3 gets its own reason.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = WIFEXITED(status) && WEXITSTATUS(status) == 3
               ? "could not change to an unprivileged account"
               : "the unprivileged child did not finish";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> run_in_child(const std::function<std::string()>& piece,
                                        std::string* why) {
  return run_forked(piece, false, why);
}

std::optional<std::string> run_unprivileged(const std::function<std::string()>& piece,
                                            std::string* why) {
  return run_forked(piece, true, why);
}

}  // namespace pellix::testing
