#include "cli_install/journal.h"

#include <algorithm>
#include <optional>

#include "platform/env.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> member_text(const json& entry, const char* member) {
  return get_string(entry, member);
}

}  // namespace

std::string entry_text(const json& entry, const char* member) {
  return member_text(entry, member).value_or("");
}

Status record_journal_entry(const fs::path& home, const json& entry) {
  json settings = load_settings(home);
  json journal = json::array();
  if (auto it = settings.find(kJournalKey); it != settings.end() && it->is_array()) journal = *it;

  if (std::find(journal.begin(), journal.end(), entry) != journal.end()) return ok_status();

  const std::optional<std::string> kind = member_text(entry, "kind");
  const std::optional<std::string> path = member_text(entry, "path");
  json kept = json::array();
  for (const json& old : journal) {
    const bool same =
        old.is_object() && member_text(old, "kind") == kind && member_text(old, "path") == path;
    if (!same) kept.push_back(old);
  }
  kept.push_back(entry);
  settings[kJournalKey] = std::move(kept);
  return save_settings(home, settings);
}

Status forget_journal_entry(const fs::path& home, const json& entry) {
  json settings = load_settings(home);
  auto journal = settings.find(kJournalKey);
  if (journal == settings.end() || !journal->is_array()) return ok_status();
  const auto before = journal->size();
  journal->erase(std::remove(journal->begin(), journal->end(), entry), journal->end());
  if (journal->size() == before) return ok_status();
  return save_settings(home, settings);
}

Status record_created(const fs::path& home, const std::vector<fs::path>& paths) {
  if (paths.empty()) return ok_status();
  json settings = load_settings(home);
  std::vector<std::string> created;
  if (auto it = settings.find(kCreatedKey); it != settings.end() && it->is_array()) {
    for (const json& element : *it) {
      if (element.is_string()) created.push_back(element.get<std::string>());
    }
  }
  for (const fs::path& path : paths) {
    std::string text = display_path(path);
    if (std::find(created.begin(), created.end(), text) == created.end()) {
      created.push_back(std::move(text));
    }
  }
  settings[kCreatedKey] = created;
  return save_settings(home, settings);
}

}  // namespace pellix
