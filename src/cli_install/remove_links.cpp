/*
 * Takes back what linking put in place and reports the outcome as three lists of display strings:
 * removed, left alone and problems. `link_entries` sorts each tool's link file into own, foreign
 * or absent, and `remove_links` deletes only the own ones. It then undoes the PATH change: the
 * user PATH through `context.user_path` on Windows, the journalled start-up file lines elsewhere.
 * After that it trims the journal and clears the empty created folders. Settings are re-read and
 * rewritten at each step, so `uninstall_cli` takes the settings lock before calling `remove_links`
 * and keeps it until the report is stored.
 */
#include "cli_install/remove_links.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"
#include "cli_install/journal.h"
#include "cli_install/link_policy.h"
#include "cli_install/link_tools.h"
#include "cli_install/shell_profile.h"
#include "cli_install/tool_copies.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A file that cannot be read and a file that is not valid UTF-8 both count as absent, so they are
// neither removed nor reported as foreign; only valid text reaches `is_own_shim`.
LinkStatus shim_status(const fs::path& shim, std::string_view name) {
  Result<std::string> text = read_file_bytes(shim);
  if (!text || !is_valid_utf8(*text)) return LinkStatus::Absent;
  return is_own_shim(*text, name) ? LinkStatus::Own : LinkStatus::Foreign;
}

// Outside Windows: every start-up file line the journal says was appended goes again.
void remove_profile_lines(const fs::path& home, std::vector<std::string>& problems) {
  // Settings are loaded afresh, and an entry without a path or a text is skipped rather than
  // failing the whole undo.
  const json settings = load_settings(home);
  auto journal = settings.find(kJournalKey);
  if (journal == settings.end() || !journal->is_array()) return;
  for (const json& entry : *journal) {
    if (entry_text(entry, "kind") != kJournalProfile) continue;
    const std::optional<fs::path> path = entry_path(entry);
    const std::optional<std::string> text = get_string(entry, "text");
    if (!path || !text) continue;
    // Temporaries beside the link's destination, left by a killed rewrite, are cleared before that
    // file is rewritten again.
    remove_stale_temps_beside(resolve_links(*path));
    // A failure is collected with a "shell profile: " prefix and the loop goes on to the next
    // entry, so one bad file does not block the others.
    if (Status removed = remove_profile_text(*path, *text); !removed) {
      problems.push_back("shell profile: " + removed.error());
    }
  }
}

// Keeps only the "copy" entries: the copies themselves are still there.
void trim_journal(const fs::path& home, std::vector<std::string>& problems) {
  // Only called when no problem has been collected so far, so a profile line whose removal failed
  // keeps its journal entry for a later run.
  json settings = load_settings(home);
  auto journal = settings.find(kJournalKey);
  if (journal == settings.end() || !journal->is_array()) return;
  json kept = json::array();
  for (const json& entry : *journal) {
    if (entry_text(entry, "kind") == kJournalCopy) kept.push_back(entry);
  }
  // When every entry was a copy there is nothing to drop, and the settings are not rewritten.
  if (kept.size() == journal->size()) return;
  *journal = std::move(kept);
  if (Status saved = save_settings(home, settings); !saved) problems.push_back(saved.error());
}

// Whether the folder or file at `path` went: an empty real folder, or an empty regular file.
// Links and anything that holds something stay.
bool remove_if_empty(const fs::path& path) {
  // symlink_status does not follow links, so a link to a folder or file is neither a directory nor
  // a regular file here and is never removed.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return false;
  if (fs::is_directory(status)) return remove_dir_if_empty(path);
  if (!fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(path, error);
  if (error || size != 0) return false;
  return fs::remove(path, error) && !error;
}

// Removes the created folders that are empty, innermost first, and keeps in `created` only the
// folders the remaining copies still need. Answers what went, in the order it went.
std::vector<std::string> remove_created(const LinkContext& context,
                                        std::vector<std::string>& problems) {
  const fs::path& home = context.env.home;
  json settings = load_settings(home);
  std::vector<std::pair<json, fs::path>> created;  // each record with its path
  const auto key = settings.find(kCreatedKey);
  const bool had_key = key != settings.end();
  if (had_key && key->is_array()) {
    for (const json& element : *key) {
      if (std::optional<fs::path> path = path_of_record(element))
        created.emplace_back(element, *path);
    }
  }

  // Longer paths first puts children before their parents: /a/b/c (6 bytes) goes before /a/b (4),
  // so removing c can leave b empty in time for its own turn. stable_sort keeps the record order
  // for equal lengths.
  std::vector<fs::path> longest_first;
  for (const auto& [record, path] : created) longest_first.push_back(path);
  std::stable_sort(
      longest_first.begin(), longest_first.end(),
      [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  std::vector<fs::path> gone;
  for (const fs::path& path : longest_first) {
    if (remove_if_empty(path)) gone.push_back(path);
  }

  const fs::path copies = copies_root(context);
  json kept = json::array();
  for (const auto& [record, path] : created) {
    // Comparison is on the path values taken from the records; a folder that went is dropped from
    // the record.
    if (std::find(gone.begin(), gone.end(), path) != gone.end()) continue;
    // A folder that still holds something is kept in the record only when `path_is_inside` holds
    // for the copies root and it; any other leftover folder is forgotten and stays on disk.
    if (path_is_inside(copies, path)) kept.push_back(record);
  }

  // An empty result erases the key rather than storing an empty array. The settings are saved only
  // when something changed: a record of [x] that still yields [x] causes no write.
  bool changed = false;
  if (kept.empty()) {
    if (had_key) {
      settings.erase(kCreatedKey);
      changed = true;
    }
  } else if (!had_key || *key != kept) {
    settings[kCreatedKey] = kept;
    changed = true;
  }
  if (changed) {
    if (Status saved = save_settings(home, settings); !saved) {
      problems.push_back("could not record what is left to remove: " + saved.error());
    }
  }
  std::vector<std::string> shown;
  for (const fs::path& path : gone) shown.push_back(display_path(path));
  return shown;
}

// No separator goes before the first sentence; an empty list gives an empty string.
std::string join(const std::vector<std::string>& sentences, std::string_view separator) {
  std::string joined;
  for (const std::string& sentence : sentences) {
    if (!joined.empty()) joined += separator;
    joined += sentence;
  }
  return joined;
}

}  // namespace

std::vector<LinkEntry> link_entries(const LinkContext& context) {
  std::vector<LinkEntry> entries;
  for (std::string_view name : kToolNames) {
    // One entry per name in `kToolNames`, in that order, at `link_dir` joined with the file name
    // for this OS.
    LinkEntry entry{std::string(name), link_dir(context) / link_file_name(name, context.os)};
    entry.status = context.os == OsFlavor::Windows ? shim_status(entry.path, name)
                                                   : symlink_entry_status(entry.path, name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

RemovedLinks remove_links(const LinkContext& context) {
  RemovedLinks out;
  // What a killed run left half done: a link or copy under a temporary name.
  for (std::string_view name : kToolNames) {
    // Both the link folder and this version's copy folder are swept for temporaries before
    // anything is classified.
    remove_stale_temps_beside(link_dir(context) / link_file_name(name, context.os));
    remove_stale_temps_beside(version_bin_dir(context) / tool_file(context, name));
  }
  for (const LinkEntry& entry : link_entries(context)) {
    const std::string shown = display_path(entry.path);
    if (entry.status == LinkStatus::Own) {
      const bool windows = context.os == OsFlavor::Windows;
      // The callback lets `remove_own_link` classify the file again at removal time with the same
      // rule. A false answer means it was no longer own, and it is reported as left alone.
      Result<bool> removed = remove_own_link(entry.path, [&](const fs::path& path) {
        return windows ? shim_status(path, entry.name) : symlink_entry_status(path, entry.name);
      });
      if (!removed) {
        out.problems.push_back(removed.error());
      } else if (*removed) {
        out.removed.push_back(shown);
      } else {
        out.left_alone.push_back(entry.name + ": " + shown +
                                 " was not created by Pellix, left alone");
      }
    } else if (entry.status == LinkStatus::Foreign) {
      out.left_alone.push_back(entry.name + ": " + shown +
                               " was not created by Pellix, left alone");
    }
  }

  if (context.os == OsFlavor::Windows) {
    const std::string folder = display_path(link_dir(context));
    // When no remover is supplied this is a problem, not a silent skip.
    Status removed = context.user_path.remove ? context.user_path.remove(folder)
                                              : fail("no way to change the user PATH");
    if (!removed) out.problems.push_back("user PATH: " + removed.error());
  } else {
    remove_profile_lines(context.env.home, out.problems);
  }

  // The journal is trimmed only after a clean undo, so a failed PATH or profile change stays
  // journalled and a later run can try again.
  if (out.problems.empty()) trim_journal(context.env.home, out.problems);
  // Empty created folders are cleared whatever happened before, and the folders that went join the
  // removed list.
  const std::vector<std::string> gone = remove_created(context, out.problems);
  out.removed.insert(out.removed.end(), gone.begin(), gone.end());
  return out;
}

Result<ordered_json> uninstall_cli(CliInstallState& state, Activity& activity,
                                   const LinkContext& context) {
  // The guard counts this command as work in flight until it returns; a lock that cannot be taken
  // ends the command before anything changes.
  ActivityGuard guard(activity);
  Result<SettingsLock> lock = SettingsLock::acquire(context.env.home);
  if (!lock) return fail(lock.error());
  RemovedLinks links = remove_links(context);
  // Linking on launch is turned off even when link removal had problems. If saving this fails,
  // that error is the answer and no report is stored.
  if (Status saved = set_auto_link(context.env.home, false); !saved) return fail(saved.error());

  InstallReport report;
  report.state = LinkState::OptedOut;
  report.dir = display_path(link_dir(context));
  report.skipped = links.left_alone;
  report.note = link_note(LinkState::OptedOut, report);
  // The opted-out report is stored before the problems are checked, so it holds even when the
  // answer is an error.
  state.store_report(report);

  if (!links.problems.empty()) return fail(join(links.problems, "; "));
  // The answer is a JSON array of the removed display paths.
  return ordered_json(links.removed);
}

}  // namespace pellix
