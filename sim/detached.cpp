#include "detached.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Lets execve hand the child our own environment.
extern char** environ;

namespace pellix::sim {

namespace fs = std::filesystem;

namespace {

// Closes every descriptor from `first` up; async-signal-safe.
void close_from(int first) {
#ifdef SYS_close_range
  // close_range closes every descriptor from first to the maximum in one call. If that call fails,
  // the loop closes them one by one up to the open-file limit, or up to 65536 when the limit is
  // unknown.
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (limit > 0 ? limit : 65536); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

Status start_detached(const fs::path& program, const std::vector<std::string>& args) {
  // Everything the children need is built before the fork: after it only async-signal-safe
  // calls are made.
  std::string program_text = program.string();
  // argv points into these strings. The child gets a copy of this memory at fork, so they stay
  // valid until execve.
  std::vector<std::string> strings;
  strings.push_back(program_text);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t first = ::fork();
  if (first < 0) return fail("cannot start " + program_text + ": " + std::strerror(errno));
  // The first child starts a new session and forks again. It exits 0 when the second fork worked
  // and 1 when it failed, which is what the parent reads. Only the grandchild continues. It is not
  // a session leader and is not waited for by us.
  if (first == 0) {
    ::setsid();
    const pid_t second = ::fork();
    if (second != 0) ::_exit(second < 0 ? 1 : 0);
    // If the null device cannot be opened, the inherited streams are left as they were.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    // Also closes the null descriptor itself when it landed above 2, since the dup2 copies remain.
    close_from(STDERR_FILENO + 1);
    if (::chdir("/") != 0) ::_exit(126);
    // Clears any signal mask inherited from the caller, so the program sees its signals. If execve
    // fails, the grandchild exits 127, which no one observes.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program_text.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  // Reaps only the first child, retrying when a signal interrupts the wait.
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // This reflects only the second fork. Whether execve succeeded is not visible here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("cannot start " + program_text + ": the second fork failed");
  }
  return ok_status();
}

// Binding port 0 lets the kernel choose. The socket is closed before returning, so another process
// can take the port before the caller binds it.
Result<int> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("cannot open a socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::string("cannot find a free port on 127.0.0.1: ") + std::strerror(error));
  }
  ::close(fd);
  return static_cast<int>(ntohs(address.sin_port));
}

// ready is tested before the deadline, so even a zero limit gives it one chance.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool stop_process(int pid, std::chrono::milliseconds limit,
                  const std::function<bool()>& still_there) {
  // A process already gone needs no signal.
  if (!still_there()) return true;
  ::kill(pid, SIGTERM);
  if (wait_until(limit, [&] { return !still_there(); })) return true;
  // SIGKILL is sent only if the process is still present after the SIGTERM wait. After it, the
  // process gets a fixed two seconds more.
  if (still_there()) ::kill(pid, SIGKILL);
  return wait_until(std::chrono::seconds(2), [&] { return !still_there(); });
}

}  // namespace pellix::sim
