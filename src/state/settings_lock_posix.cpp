#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/durable_file.h"
#include "state/host_env.h"
#include "state/settings.h"
#include "state/settings_lock.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::timed_mutex& local_lock() {
  static std::timed_mutex lock;
  return lock;
}

// The lock file lives in the home's own settings folder: every spelling of HOME (a trailing
// slash, a link to the home) reaches the same file whatever runtime folder a process has, no
// other account can make it or open it first, and removing the settings takes it along.
constexpr const char* kLockName = "desktop.lock";

Failure lock_error(const std::string& what) {
  return fail("cannot lock the settings: " + what);
}

// Run as root with another account's home (sudo -E, su -m), every file made there would be
// root's and the account would lose the use of its own settings and start-up file.
Status refuse_another_accounts_home(const fs::path& home) {
  struct stat info {};
  if (::geteuid() != 0 || ::stat(home.c_str(), &info) != 0 || info.st_uid == 0) return ok_status();
  return fail("Pellix is running as root with the home folder of another account (" +
              home.string() + "); run it as that account, so its files stay its own");
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct MadeFolders {
  bool settings = false;
  bool dot_config = false;
};

// A missing ~/.config is made whole in a temporary folder beside it, with the settings inside
// saying Pellix made it, and renamed into place: there is never a ~/.config that removal would
// not know to take back. Someone else's ~/.config made meanwhile wins. Answers whether this one
// went into place.
Result<bool> make_dot_config(const fs::path& home) {
  remove_stale_dot_config_temps(home);
  const fs::path temp = temp_path_beside(home / ".config");
  const fs::path settings = temp / config_dir_of_home(home).lexically_relative(home / ".config");
  std::error_code error;
  fs::create_directories(settings, error);
  Status written =
      error ? fail(error.message())
            : write_file_durably(settings / "desktop.json",
                                 "{\n  \"" + std::string(kConfigDirCreatedKey) + "\": true\n}");
  if (written && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, (home / ".config").c_str(),
                             RENAME_NOREPLACE) == 0) {
    return true;
  }
  const int renamed = errno;
  fs::remove_all(temp, error);
  if (!written)
    return lock_error("cannot create " + (home / ".config").string() + ": " + written.error());
  if (renamed == EEXIST) return false;
  return lock_error("cannot create " + (home / ".config").string() + ": " + std::strerror(renamed));
}

// Opens the lock file, making its folders when missing and noting in `made` which it made.
Result<int> open_lock_file(const fs::path& home, MadeFolders& made) {
  const fs::path dir = config_dir_of_home(home);
  std::error_code error;
  if (dot_config_missing(home)) {
    Result<bool> made_it = make_dot_config(home);
    if (!made_it) return fail(made_it.error());
    if (*made_it) made.dot_config = made.settings = true;
  }
  if (fs::create_directories(dir, error)) made.settings = true;
  if (error) return lock_error("cannot create " + dir.string() + ": " + error.message());
  const fs::path path = dir / kLockName;
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) return lock_error(path.string() + ": " + std::strerror(errno));
  struct stat info {};
  std::string refused;
  if (::fstat(file, &info) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    refused = "it is not a file";
  } else if (info.st_uid != ::geteuid()) {
    refused = "it belongs to another user";
  }
  if (!refused.empty()) {
    ::close(file);
    return lock_error(path.string() + ": " + refused);
  }
  return file;
}

// Whether the locked descriptor is still the file at the lock's path: a removal of the settings
// deletes it under a waiter, which must then lock the new file, not the deleted one.
bool still_in_place(int file, const fs::path& home) {
  const fs::path path = config_dir_of_home(home) / kLockName;
  struct stat held {
  }, named{};
  return ::fstat(file, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

}  // namespace

Result<SettingsLock> SettingsLock::acquire(const fs::path& home, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::timed_mutex> local(local_lock(), std::defer_lock);
  if (!local.try_lock_until(deadline)) return fail(kSettingsBusy);

  if (Status home_owner = refuse_another_accounts_home(home); !home_owner) {
    return fail(home_owner.error());
  }
  MadeFolders made;
  for (;;) {
    Result<int> opened = open_lock_file(home, made);
    if (!opened) return fail(opened.error());
    const int file = *opened;
    bool locked = false;
    while (!locked) {
      if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
      } else if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = errno;
        ::close(file);
        return lock_error(std::strerror(error));
      } else if (std::chrono::steady_clock::now() >= deadline) {
        ::close(file);
        return fail(kSettingsBusy);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!still_in_place(file, home)) {
      ::close(file);
      continue;
    }
    SettingsLock lock(std::move(local), file);
    lock.made_settings_folder_ = made.settings;
    lock.made_dot_config_ = made.dot_config;
    if (std::optional<std::string> damage = settings_damage(home)) return fail(*damage);
    return lock;
  }
}

SettingsLock::SettingsLock(SettingsLock&& other) noexcept
    : local_(std::move(other.local_)),
      file_(std::exchange(other.file_, -1)),
      made_settings_folder_(other.made_settings_folder_),
      made_dot_config_(other.made_dot_config_) {}

SettingsLock::~SettingsLock() {
  if (file_ >= 0)
    ::close(static_cast<int>(file_));  // closing the last descriptor releases the lock
}

}  // namespace pellix
