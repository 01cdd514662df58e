#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/relaunch.h"

namespace pellix {

Status start_after_exit(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
  // Everything the helper needs is made before the fork: after it, in a copy of a process with
  // many threads, only calls that are safe there.
  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string failed = "pellix: could not start " + path + " again\n";
  sigset_t no_signals;
  ::sigemptyset(&no_signals);
  const pid_t self = ::getpid();

  const pid_t helper = ::fork();
  if (helper < 0) {
    return fail("cannot start " + path + " again: " + std::strerror(errno));
  }
  if (helper == 0) {
    // Once this process has ended, the helper belongs to another parent.
    const timespec tick{0, 10'000'000};
    for (int ticks = 0; ::getppid() == self && ticks < 6000; ++ticks) ::nanosleep(&tick, nullptr);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execv(path.c_str(), argv.data());
    (void)!::write(STDERR_FILENO, failed.data(), failed.size());
    ::_exit(127);
  }
  return ok_status();
}

}  // namespace pellix
