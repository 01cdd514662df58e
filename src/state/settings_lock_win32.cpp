/*
 * Windows SettingsLock. A process-wide timed_mutex is taken first, then an exclusive lock on a
 * file in the private runtime folder, named from a hash of the home's normalized absolute path.
 * Locking is retried every 20 ms until one deadline that covers both steps. The HANDLE is stored
 * in file_, and the destructor closes it to release the lock. Nothing here sets the made_* flags,
 * so they stay false.
 */
#include <windows.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/path_text.h"
#include "state/runtime_dir.h"
#include "state/settings.h"
#include "state/settings_lock.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// A function-local static shared by every acquire call in the process, so threads queue on it
// before touching the file.
std::timed_mutex& local_lock() {
  static std::timed_mutex lock;
  return lock;
}

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

Result<SettingsLock> SettingsLock::acquire(const fs::path& home, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::timed_mutex> local(local_lock(), std::defer_lock);
  // Failing to get the in-process mutex in time gives the same busy sentence as failing to get the
  // file lock.
  if (!local.try_lock_until(deadline)) return fail(kSettingsBusy);

  Result<fs::path> dir = private_runtime_dir(home);
  if (!dir) return fail("cannot lock the settings: " + dir.error());
  std::error_code error;
  // Spellings of the home that absolute() and lexically_normal() turn into the same path share one
  // lock file. An error from absolute() is ignored.
  const std::size_t key =
      std::hash<std::wstring>{}(fs::absolute(home, error).lexically_normal().wstring());
  const fs::path path = *dir / ("settings-" + std::to_string(key) + ".lock");
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail("cannot lock the settings: " + display_path(path) + ": " + last_error_text());
  }
  for (;;) {
    OVERLAPPED whole{};
    // Locks the range of MAXDWORD:MAXDWORD bytes from offset 0 without waiting; the retry loop
    // does the waiting.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
      // The handle value travels in the descriptor slot; closing it releases the lock.
      SettingsLock lock(std::move(local), reinterpret_cast<std::intptr_t>(file));
      // Returning the failure destroys `lock`, which releases both the file lock and the mutex.
      if (std::optional<std::string> damage = settings_damage(home)) return fail(*damage);
      return lock;
    }
    // Any error other than a lock violation is also reported as busy.
    if (GetLastError() != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(file);
      return fail(kSettingsBusy);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The moved-from object gets -1, so only one destructor closes the handle.
SettingsLock::SettingsLock(SettingsLock&& other) noexcept
    : local_(std::move(other.local_)),
      file_(std::exchange(other.file_, -1)),
      made_settings_folder_(other.made_settings_folder_),
      made_dot_config_(other.made_dot_config_) {}

SettingsLock::~SettingsLock() {
  if (file_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(file_));
}

}  // namespace pellix
