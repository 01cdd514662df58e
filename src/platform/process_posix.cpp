#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/process.h"

extern char** environ;

namespace pellix {

namespace {

std::string os_text(int error) {
  return std::system_category().message(error);
}

ExitStatus exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return ExitStatus{WEXITSTATUS(wait_status)};
  return ExitStatus{};
}

void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends of one pipe; whatever is still held is closed on scope exit.
struct PipeEnds {
  int read = -1;
  int write = -1;
  ~PipeEnds() {
    close_descriptor(read);
    close_descriptor(write);
  }
};

// Moves a descriptor that landed on 0, 1 or 2 (our own standard stream was closed) above them,
// so connecting the child's standard streams cannot overwrite it before it is used.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// 0 or the system's error number.
int open_pipe(PipeEnds& ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  ends.read = above_standard_streams(fds[0]);
  int read_error = errno;
  ends.write = above_standard_streams(fds[1]);
  if (ends.read < 0) return read_error;
  if (ends.write < 0) return errno;
  return 0;
}

// Our environment with the added variables put over it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  auto overridden = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [extra_name, value] : extra) {
      if (extra_name == name) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!overridden(*entry)) entries.emplace_back(*entry);
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    bool set_again_later = false;
    for (std::size_t j = i + 1; j < extra.size(); ++j) {
      if (extra[j].first == extra[i].first) set_again_later = true;
    }
    if (!set_again_later) entries.push_back(extra[i].first + "=" + extra[i].second);
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSettings() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0 or the system's error number.
  int prepare(int stdin_fd, int stdout_fd, int stderr_fd) {
    if (!actions_ok_ || !attributes_ok_) return ENOMEM;
    if (int error = connect(STDIN_FILENO, stdin_fd, O_RDONLY)) return error;
    if (int error = connect(STDOUT_FILENO, stdout_fd, O_WRONLY)) return error;
    if (int error = connect(STDERR_FILENO, stderr_fd, O_WRONLY)) return error;
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Our descriptors are all close-on-exec; this also keeps out any a library left inheritable.
    if (int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) {
      return error;
    }
#endif
    // The child starts with no blocked signals (a writer may have SIGPIPE blocked for a moment)
    // and with SIGPIPE at its default even if this program ignores it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &pipe_signal)) return error;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const {
    return &actions_;
  }
  const posix_spawnattr_t* attributes() const {
    return &attributes_;
  }

 private:
  // A stream without a pipe reads or writes the null device.
  int connect(int target, int pipe_fd, int null_mode) {
    if (pipe_fd >= 0) return ::posix_spawn_file_actions_adddup2(&actions_, pipe_fd, target);
    return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", null_mode, 0);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

}  // namespace

struct Process::Child {
  pid_t pid = -1;
  std::mutex mutex;
  bool reaped = false;
  ExitStatus status;

  // Reaps the child if it has ended, or waits for its end when `flags` is 0. Called with the
  // mutex held. Answers whether it is reaped now, or the system's error number.
  std::variant<bool, int> reap(int flags) {
    if (reaped) return true;
    int wait_status = 0;
    for (;;) {
      pid_t result = ::waitpid(pid, &wait_status, flags);
      if (result == pid) break;
      if (result == 0) return false;
      if (errno != EINTR) return errno;
    }
    reaped = true;
    status = exit_status_of(wait_status);
    return true;
  }
};

Result<Process> Process::start(const ProcessOptions& options) {
  auto cannot_start = [&](int error) {
    return fail("cannot start " + display_path(options.program) + ": " + os_text(error));
  };

  PipeEnds in, out, err;
  if (options.pipe_stdin) {
    if (int error = open_pipe(in)) return cannot_start(error);
  }
  if (options.pipe_stdout) {
    if (int error = open_pipe(out)) return cannot_start(error);
  }
  if (options.pipe_stderr) {
    if (int error = open_pipe(err)) return cannot_start(error);
  }

  SpawnSettings settings;
  if (int error = settings.prepare(in.read, out.write, err.write)) return cannot_start(error);

  std::vector<std::string> argument_strings;
  argument_strings.reserve(options.args.size() + 1);
  argument_strings.push_back(options.program.string());
  argument_strings.insert(argument_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = null_terminated(argument_strings);
  std::vector<std::string> environment = child_environment(options.extra_env);
  std::vector<char*> envp = null_terminated(environment);

  // posix_spawn (not posix_spawnp): the path is used as given. The C library reports a failed
  // exec through the answer and reaps the failed child itself.
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, options.program.c_str(), settings.actions(),
                            settings.attributes(), argv.data(), envp.data());
  if (error != 0) return cannot_start(error);

  Process process;
  process.child_ = std::make_unique<Child>();
  process.child_->pid = pid;
  // The child's ends close with `in`, `out` and `err`; ours move into the Process.
  if (in.write >= 0) process.stdin_ = PipeWriter(std::exchange(in.write, -1));
  if (out.read >= 0) process.stdout_ = PipeReader(std::exchange(out.read, -1));
  if (err.read >= 0) process.stderr_ = PipeReader(std::exchange(err.read, -1));
  return process;
}

Process::Process() = default;

Process::~Process() {
  release();
}

Process::Process(Process&& other) noexcept
    : child_(std::move(other.child_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

void Process::release() {
  stdin_.close();
  stdout_.close();
  stderr_.close();
  if (!child_) return;
  std::unique_ptr<Child> child = std::move(child_);
  {
    std::lock_guard lock(child->mutex);
    auto reaped = child->reap(WNOHANG);
    // Reaped now, or not ours to wait for any more: nothing is left behind.
    if (!std::holds_alternative<bool>(reaped) || std::get<bool>(reaped)) return;
  }
  pid_t pid = child->pid;
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the ended child stays a zombie until this program exits.
  }
}

Result<std::optional<ExitStatus>> Process::try_wait() {
  if (!child_) return fail(os_text(ECHILD));
  std::lock_guard lock(child_->mutex);
  auto reaped = child_->reap(WNOHANG);
  if (!std::holds_alternative<bool>(reaped)) return fail(os_text(std::get<int>(reaped)));
  if (!std::get<bool>(reaped)) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(child_->status);
}

Result<ExitStatus> Process::wait() {
  if (!child_) return fail(os_text(ECHILD));
  {
    std::lock_guard lock(child_->mutex);
    if (child_->reaped) return child_->status;
  }
  // Waits for the end without reaping, so the id stays ours while terminate may run on another
  // thread; the reaping below, under the mutex, then never blocks.
  siginfo_t info{};
  int error = 0;
  while (::waitid(P_PID, static_cast<id_t>(child_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  std::lock_guard lock(child_->mutex);
  if (child_->reaped) return child_->status;
  if (error != 0) return fail(os_text(error));
  auto reaped = child_->reap(0);
  if (!std::holds_alternative<bool>(reaped)) return fail(os_text(std::get<int>(reaped)));
  return child_->status;
}

Status Process::terminate() {
  if (!child_) return ok_status();
  std::lock_guard lock(child_->mutex);
  if (child_->reaped) return ok_status();
  if (::kill(child_->pid, SIGKILL) != 0 && errno != ESRCH) {
    return fail("cannot stop process " + std::to_string(child_->pid) + ": " + os_text(errno));
  }
  return ok_status();
}

int Process::pid() const {
  return child_ ? static_cast<int>(child_->pid) : -1;
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  if (!is_open()) return fail(os_text(EBADF));
  for (;;) {
    ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(os_text(errno));
  }
}

Result<PipeReady> PipeReader::wait_readable(const WakeSignal& wake) const {
  if (!is_open()) return fail(os_text(EBADF));
  pollfd watched[2] = {{static_cast<int>(handle_), POLLIN, 0},
                       {static_cast<int>(wake.handle()), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    // The end of the stream shows as POLLHUP, a broken descriptor as POLLERR or POLLNVAL: a read
    // then tells which.
    if (watched[0].revents != 0) return PipeReady::Readable;
    if (watched[1].revents != 0) return PipeReady::Woken;
  }
}

Result<std::optional<std::size_t>> PipeReader::read_ready(std::span<char> buffer) {
  if (!is_open()) return fail(os_text(EBADF));
  pollfd watched{static_cast<int>(handle_), POLLIN, 0};
  for (;;) {
    int ready = ::poll(&watched, 1, 0);
    if (ready == 0) return std::optional<std::size_t>();
    if (ready > 0) break;
    if (errno != EINTR) return fail(os_text(errno));
  }
  Result<std::size_t> count = read(buffer);
  if (!count) return fail(count.error());
  return std::optional<std::size_t>(*count);
}

Result<std::size_t> PipeReader::available() const {
  if (!is_open()) return fail(os_text(EBADF));
  int count = 0;
  if (::ioctl(static_cast<int>(handle_), FIONREAD, &count) != 0) return fail(os_text(errno));
  return static_cast<std::size_t>(count);
}

void PipeReader::close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

Result<WakeSignal> WakeSignal::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(os_text(errno));
  return WakeSignal(fd);
}

WakeSignal::~WakeSignal() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

WakeSignal& WakeSignal::operator=(WakeSignal&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

void WakeSignal::raise() {
  if (handle_ == kNoHandle) return;
  // Nobody reads the counter, so it stays readable; a full counter is raised already.
  const std::uint64_t one = 1;
  while (::write(static_cast<int>(handle_), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

Status PipeWriter::write(std::string_view bytes) {
  if (!is_open()) return fail(os_text(EBADF));
  // SIGPIPE is blocked on this thread while writing; one raised by our write is taken back.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);

  int error = 0;
  while (!bytes.empty()) {
    ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (error == EPIPE && !already_pending) {
    timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error != 0) return fail(os_text(error));
  return ok_status();
}

void PipeWriter::close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace pellix
