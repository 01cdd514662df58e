// One writer of desktop.json at a time, within this process and across every Pellix process of
// this user (the window, pellix-invoke): held while desktop.json is read, changed and written,
// and through the install, uninstall, removal and launch-time sequences.
//
// On Linux the lock is the file `desktop.lock` in the home's settings folder (~/.config/pellix),
// so it is one lock per home whatever spelling of HOME or runtime folder a process has, and no
// other account can take it first. Taking it makes that folder when missing; when that made
// ~/.config, the lock notes so in desktop.json (`configDirCreated`) before it is handed out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "base/result.h"

namespace pellix {

// How long a caller waits for another's install, removal or launch-time work to end.
inline constexpr std::chrono::milliseconds kSettingsLockLimit = std::chrono::minutes(2);

class SettingsLock {
 public:
  // Waits at most `limit` for the lock of the settings under `home`; the error is a sentence.
  // A lock file deleted while waiting (a removal of the settings) is made and locked afresh.
  // A damaged desktop.json (settings_damage) refuses every holder with its sentence: nothing is
  // changed on the strength of a file that could not be read.
  static Result<SettingsLock> acquire(const std::filesystem::path& home,
                                      std::chrono::milliseconds limit = kSettingsLockLimit);

  SettingsLock(SettingsLock&& other) noexcept;
  SettingsLock& operator=(SettingsLock&&) = delete;
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  ~SettingsLock();

  // Whether taking the lock made the settings folder (and ~/.config), which are then the lock's
  // own and no part of what the holder changes (Linux; false elsewhere).
  bool made_settings_folder() const { return made_settings_folder_; }
  bool made_dot_config() const { return made_dot_config_; }

 private:
  SettingsLock(std::unique_lock<std::timed_mutex> local, std::intptr_t file)
      : local_(std::move(local)), file_(file) {}
  std::unique_lock<std::timed_mutex> local_;
  std::intptr_t file_ = -1;  // the locked file shared with other processes (a HANDLE on Windows)
  bool made_settings_folder_ = false;
  bool made_dot_config_ = false;
};

// The sentence of a lock that could not be had in time.
inline constexpr const char* kSettingsBusy =
    "another Pellix window or command is changing the settings; try again when it has finished";

}  // namespace pellix
