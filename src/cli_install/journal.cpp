/*
 * Keeps two lists in the settings file through load_settings and save_settings: the journal, whose
 * entries carry a kind and a path, and the list of created folders. Paths are stored as path
 * records, either plain text or a hex form of raw bytes, and path_of_record reverses path_record,
 * so entry_path and record_created read back exactly what was written. Each write loads the whole
 * settings object, edits one key and saves it all, so concurrent writers depend on the settings
 * lock the callers hold.
 */
#include "cli_install/journal.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> member_text(const json& entry, const char* member) {
  return get_string(entry, member);
}

// Only lowercase digits appear here, which is the form path_record writes; hex_value rejects
// uppercase, so a record holding "FF" reads as no path.
constexpr std::string_view kHexDigits = "0123456789abcdef";

int hex_value(char c) {
  const std::size_t at = kHexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The `path` member of a journal entry, whatever its form; null when there is none.
json path_member(const json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("path");
  return it == entry.end() ? json(nullptr) : *it;
}

}  // namespace

namespace {

// A name's bytes where they are not UTF-8. Windows names are UTF-16 and always have their UTF-8
// text.
template <typename Native>
std::optional<std::string> bytes_not_utf8(const Native& native) {
  // On Windows native() is a wide string, so this branch is compiled out and every name is written
  // as text.
  if constexpr (std::is_same_v<Native, std::string>) {
    if (!is_valid_utf8(native)) return native;
  }
  return std::nullopt;
}

}  // namespace

json path_record(const fs::path& path) {
  if (std::optional<std::string> bytes = bytes_not_utf8(path.native())) {
    std::string hex;
    // Each byte becomes two digits, high nibble first: bytes 0xe9 then 0x2e become "e92e".
    for (unsigned char byte : *bytes) {
      hex += kHexDigits[byte >> 4];
      hex += kHexDigits[byte & 0xf];
    }
    return json{{"bytes", hex}};
  }
  return display_path(path);
}

std::optional<fs::path> path_of_record(const json& record) {
  if (record.is_string()) return path_from_utf8(record.get<std::string>());
  const std::optional<std::string> hex = get_string(record, "bytes");
  // Empty or odd-length text, or a missing or non-string "bytes" member, means the record holds no
  // path.
  if (!hex || hex->empty() || hex->size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex->size(); i += 2) {
    const int high = hex_value((*hex)[i]), low = hex_value((*hex)[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return fs::path(
      bytes);  // NOLINT(path-text): the name's own bytes, written only where names are bytes
}

std::optional<fs::path> entry_path(const json& entry) {
  return path_of_record(path_member(entry));
}

std::string entry_text(const json& entry, const char* member) {
  return member_text(entry, member).value_or("");
}

Status record_journal_entry(const fs::path& home, const json& entry) {
  json settings = load_settings(home);
  json journal = json::array();
  if (auto it = settings.find(kJournalKey); it != settings.end() && it->is_array()) journal = *it;

  // Entries are compared as whole JSON values, so a difference in any member makes the entry new.
  if (std::find(journal.begin(), journal.end(), entry) != journal.end()) return ok_status();

  const std::optional<std::string> kind = member_text(entry, "kind");
  const json path = path_member(entry);
  json kept = json::array();
  for (const json& old : journal) {
    // Kind and path are compared as JSON, so two entries lacking both match each other, and a path
    // in text form never matches the same path in bytes form.
    const bool same = member_text(old, "kind") == kind && path_member(old) == path;
    if (!same) kept.push_back(old);
  }
  // The new entry always goes last, so a replaced entry moves to the end.
  kept.push_back(entry);
  settings[kJournalKey] = std::move(kept);
  return save_settings(home, settings);
}

Status forget_journal_entry(const fs::path& home, const json& entry) {
  json settings = load_settings(home);
  auto journal = settings.find(kJournalKey);
  if (journal == settings.end() || !journal->is_array()) return ok_status();
  const auto before = journal->size();
  // Every entry equal to the given one is removed, duplicates included; if none is equal, the file
  // is not written.
  journal->erase(std::remove(journal->begin(), journal->end(), entry), journal->end());
  if (journal->size() == before) return ok_status();
  return save_settings(home, settings);
}

Status record_created(const fs::path& home, const std::vector<fs::path>& paths) {
  if (paths.empty()) return ok_status();
  json settings = load_settings(home);
  json created = json::array();
  if (auto it = settings.find(kCreatedKey); it != settings.end() && it->is_array()) {
    for (const json& element : *it) {
      // Elements that are not path records are dropped as the list is rewritten.
      if (path_of_record(element)) created.push_back(element);
    }
  }
  for (const fs::path& path : paths) {
    json record = path_record(path);
    if (std::find(created.begin(), created.end(), record) == created.end()) {
      created.push_back(std::move(record));
    }
  }
  settings[kCreatedKey] = std::move(created);
  return save_settings(home, settings);
}

}  // namespace pellix
