#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "state/runtime_dir.h"
#include "state/settings_lock.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::timed_mutex& local_lock() {
  static std::timed_mutex lock;
  return lock;
}

// One lock file per home folder, in the user's private runtime folder: nobody else can hold it
// first, and removing the settings never removes it under a holder.
Result<fs::path> lock_file(const fs::path& home) {
  Result<fs::path> dir = private_runtime_dir();
  if (!dir) return fail(dir.error());
  std::error_code error;
  const fs::path absolute = fs::absolute(home, error).lexically_normal();
  const std::size_t key = std::hash<std::string>{}(absolute.string());
  return *dir / ("settings-" + std::to_string(key) + ".lock");
}

}  // namespace

Result<SettingsLock> SettingsLock::acquire(const fs::path& home, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::timed_mutex> local(local_lock(), std::defer_lock);
  if (!local.try_lock_until(deadline)) return fail(kSettingsBusy);

  Result<fs::path> path = lock_file(home);
  if (!path) return fail("cannot lock the settings: " + path.error());
  const int file = ::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    return fail("cannot lock the settings: " + path->string() + ": " + std::strerror(errno));
  }
  for (;;) {
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) return SettingsLock(std::move(local), file);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      ::close(file);
      return fail("cannot lock the settings: " + path->string() + ": " + std::strerror(error));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(file);
      return fail(kSettingsBusy);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SettingsLock::SettingsLock(SettingsLock&& other) noexcept
    : local_(std::move(other.local_)), file_(std::exchange(other.file_, -1)) {}

SettingsLock::~SettingsLock() {
  if (file_ >= 0)
    ::close(static_cast<int>(file_));  // closing the last descriptor releases the lock
}

}  // namespace pellix
