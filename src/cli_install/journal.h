// The record in desktop.json of what the link plan wrote (`journal`) and of the folders it
// created (`created`), so that removal takes back exactly that. Callers hold `settings_lock`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/json_file.h"

namespace pellix {

// Journal entry kinds. Windows: "shim", "user-path"; elsewhere: "link", "profile"; both: "copy".
inline constexpr const char* kJournalShim = "shim";
inline constexpr const char* kJournalUserPath = "user-path";
inline constexpr const char* kJournalLink = "link";
inline constexpr const char* kJournalProfile = "profile";
inline constexpr const char* kJournalCopy = "copy";

// A path as the settings hold it: its text where that is the path exactly, else (a name in
// another encoding than UTF-8) {"bytes": the name's bytes as hex digits}, so a path comes back
// from the settings as it went in.
json path_record(const std::filesystem::path& path);

// The path a record holds; absent for anything that is no path record.
std::optional<std::filesystem::path> path_of_record(const json& record);

// Adds the entry, replacing any entry of the same `kind` and `path`. An identical entry already
// there writes nothing. The error is `save_settings`'s.
Status record_journal_entry(const std::filesystem::path& home, const json& entry);

// Removes the entry equal to `entry`, if there is one.
Status forget_journal_entry(const std::filesystem::path& home, const json& entry);

// Appends each path's record unless `created` holds it already. An empty list reads and
// writes nothing.
Status record_created(const std::filesystem::path& home,
                      const std::vector<std::filesystem::path>& paths);

// The path a journal entry's `path` member records; absent when it records none.
std::optional<std::filesystem::path> entry_path(const json& entry);

// The `kind` or `path` member of a journal entry when it is a string; empty otherwise.
std::string entry_text(const json& entry, const char* member);

}  // namespace pellix
