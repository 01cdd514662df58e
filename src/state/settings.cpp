/*
 * Reads and writes desktop.json in the settings folder of a home. load_settings is lenient and
 * turns anything unreadable into an empty object. settings_damage is strict and says why an
 * existing file must not be overwritten; SettingsLock::acquire refuses the lock when it reports
 * damage. save_settings writes through replace_file_durably. dot_config_missing and
 * remove_stale_dot_config_temps are also used when the lock makes ~/.config.
 */
#include "state/settings.h"

#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "state/host_env.h"

namespace pellix {

namespace fs = std::filesystem;

json load_settings(const fs::path& home) {
  std::optional<json> value = read_json_file(config_dir_of_home(home) / "desktop.json");
  // A damaged file loads as {}. Saving that would lose its contents, which is why lock holders are
  // stopped by settings_damage first.
  if (value && value->is_object()) return *value;
  return json::object();
}

std::optional<std::string> settings_damage(const fs::path& home) {
  // Links are resolved the same way save_settings resolves them, so the file judged here is the
  // one that would be replaced.
  const fs::path file = resolve_links(config_dir_of_home(home) / "desktop.json");
  FileReadFault fault = FileReadFault::None;
  Result<std::string> bytes = read_regular_file(file, kMaxJsonFileBytes, &fault);
  std::string why;
  if (!bytes) {
    // A folder or a device there is no settings file to lose; writing it fails on its own.
    if (fault == FileReadFault::NotFound || fault == FileReadFault::NotRegular) return std::nullopt;
    // Read faults other than size pass on the system's own text.
    why = fault == FileReadFault::TooLarge ? "it is larger than 1 MiB" : bytes.error();
  } else if (!is_valid_utf8(*bytes)) {
    why = "it is not UTF-8 text";
  } else if (Result<json> value = parse_json_text(*bytes); !value) {
    why = "it is not JSON: " + value.error();
  } else if (!value->is_object()) {
    why = "it is not a JSON object";
  } else if (auto journal = value->find(kJournalKey);
             journal != value->end() && !journal->is_array()) {
    why = "its journal is not a list";
  } else {
    return std::nullopt;
  }
  return display_path(file) + " is damaged (" + why +
         "), so Pellix will not change it: fix it or move it away, then try again";
}

bool dot_config_missing(const fs::path& home) {
  std::error_code error;
  (void)fs::symlink_status(home / ".config", error);
  return error == std::errc::no_such_file_or_directory;
}

void remove_stale_dot_config_temps(const fs::path& home) {
  std::error_code error;
  fs::directory_iterator it(home, error);
  std::vector<fs::path> stale;
  // Matches are collected first and removed afterwards, so deletions do not disturb the directory
  // iteration. An error ends the scan.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::optional<unsigned long> owner =
        temp_name_owner(display_path(it->path().filename()), ".config");
    if (owner && !process_is_running(*owner)) stale.push_back(it->path());
  }
  // Removal errors are ignored; a temp folder that cannot be removed is simply left.
  for (const fs::path& path : stale) fs::remove_all(path, error);
}

Status save_settings(const fs::path& home, const json& settings) {
  json copy = settings;
  std::error_code error;
  // A copy is changed, so the caller's object stays as it was. The key is only ever set here,
  // never cleared, and it is checked before create_directories below can make ~/.config itself.
  if (dot_config_missing(home)) copy[kConfigDirCreatedKey] = true;

  const fs::path config = config_dir_of_home(home);
  fs::create_directories(config, error);
  if (error) return fail(error.message());

  const std::string content = dump_pretty(copy);
  const fs::path target = resolve_links(config / "desktop.json");

  fs::path dir = target.parent_path();
  // A bare relative target has an empty parent, and "." gives create_directories a folder to work
  // on.
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, error);
  if (error) return fail("cannot create " + display_path(dir) + ": " + error.message());

  if (Status written = replace_file_durably(target, content); !written) {
    return fail("cannot write " + display_path(target) + ": " + written.error());
  }
  return ok_status();
}

// Absent gives true. The boolean false, the string "true" and every other non-boolean give false.
bool auto_update_enabled(const json& settings) {
  auto it = settings.find(kAutoUpdateKey);
  if (it == settings.end()) return true;
  return it->is_boolean() && it->get<bool>();
}

}  // namespace pellix
