// desktop.json: the program's own settings and bookkeeping, and its one writer.
#pragma once

#include <filesystem>
#include <mutex>

#include "base/result.h"
#include "state/json_file.h"
#include "state/settings_lock.h"

namespace pellix {

// Top-level keys of desktop.json.
inline constexpr const char* kAutoLinkCliKey = "autoLinkCli";
inline constexpr const char* kAutoUpdateKey = "autoUpdate";
inline constexpr const char* kConfigDirCreatedKey = "configDirCreated";
inline constexpr const char* kCreatedKey = "created";
inline constexpr const char* kJournalKey = "journal";

// The settings object; an empty object when the file is missing, damaged or not an object.
json load_settings(const std::filesystem::path& home);

// Why desktop.json must not be changed: it is there but is no settings object Pellix can read
// (unreadable, larger than 1 MiB, not UTF-8, not JSON, not an object, a journal that is not a
// list), so rewriting it would lose what it records. One sentence naming the file; absent when
// the file is missing or sound.
std::optional<std::string> settings_damage(const std::filesystem::path& home);

// Whether ~/.config is really absent: an entry that cannot be examined (no permission, a link
// loop) was there before Pellix.
bool dot_config_missing(const std::filesystem::path& home);

// A ~/.config that Pellix makes comes into place, and goes again, through a temporary folder
// beside it (`temp_path_beside`). Removes those that a killed run left in the home: only
// this program's names, and only those whose process has ended.
void remove_stale_dot_config_temps(const std::filesystem::path& home);

// Replaces desktop.json atomically: a temporary file beside the final destination of any
// symbolic links, flushed to the disk, given the old file's permissions, then renamed over it.
// The old file stays untouched on every failure.
Status save_settings(const std::filesystem::path& home, const json& settings);

// Automatic updates: absent means on; only the JSON value true turns them on.
bool auto_update_enabled(const json& settings);

}  // namespace pellix
