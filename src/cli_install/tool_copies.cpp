/*
 * Keeps this version's private copies of the tools, and the folders around them, with each
 * creation recorded in settings before it happens so that removal can find it later.
 * `keep_tool_copies` journals the copy folder, creates the missing folders through
 * `create_dirs_recorded`, then copies each tool whose copy is not current. `ensure_tool_copies`
 * calls it only when a copy is missing, under the settings lock. `remove_tool_files`,
 * `list_version_dirs` and `remove_dir_if_empty` are the removal side.
 */
#include "cli_install/tool_copies.h"

#include <algorithm>
#include <mutex>

#include "cli_install/journal.h"
#include "cli_install/link_policy.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "sidecar/location.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// Size and modification time say the copy is the bundled file already: a copy carries its
// source's time, so whatever the clock says, a changed bundled file differs from its copy.
bool copy_is_current(const fs::path& source, const fs::path& dest) {
  std::error_code error;
  // fs::status follows links, so a destination that links to a regular file is compared through
  // the link. Any error answers false, meaning the file is copied again.
  const fs::file_status dest_status = fs::status(dest, error);
  if (error || !fs::is_regular_file(dest_status)) return false;
  const auto source_size = fs::file_size(source, error);
  if (error) return false;
  const auto dest_size = fs::file_size(dest, error);
  if (error || dest_size != source_size) return false;
  const auto source_time = fs::last_write_time(source, error);
  if (error) return false;
  const auto dest_time = fs::last_write_time(dest, error);
  return !error && dest_time == source_time;
}

Status copy_tool(const fs::path& source, const fs::path& dir, const std::string& file) {
  const fs::path dest = dir / file;
  if (Status copied = copy_file_durably(source, dest); !copied) {
    return fail("cannot copy " + display_path(source) + " to " + display_path(dest) + ": " +
                copied.error());
  }
  return ok_status();
}

}  // namespace

Result<fs::path> keep_tool_copies(const LinkContext& context) {
  if (!context.program_dir) return fail("cannot locate the bundled binaries");
  const fs::path dir = version_bin_dir(context);

  // The journal entry comes first; if it cannot be written, nothing is created.
  if (Status recorded = record_journal_entry(context.env.home,
                                             {{"kind", kJournalCopy}, {"path", path_record(dir)}});
      !recorded) {
    return fail("could not record the copies about to be made, so none was: " + recorded.error());
  }
  Result<std::vector<fs::path>> made = create_dirs_recorded(context.env.home, dir);
  if (!made) return fail(made.error());

  for (std::string_view tool : kToolNames) {
    const std::string file = tool_file(context, tool);
    const fs::path source = *context.program_dir / file;
    // A current copy is skipped; the first failing copy ends the call, and copies already made
    // stay in place.
    if (copy_is_current(source, dir / file)) continue;
    if (Status copied = copy_tool(source, dir, file); !copied) return fail(copied.error());
  }
  return dir;
}

Status ensure_tool_copies(const LinkContext& context) {
  const fs::path dir = version_bin_dir(context);
  // A quick check made without the lock. is_regular_file follows links, and an error counts as
  // missing.
  const bool present = std::all_of(kToolNames.begin(), kToolNames.end(), [&](auto name) {
    std::error_code error;
    return fs::is_regular_file(dir / tool_file(context, name), error);
  });
  if (present) return ok_status();

  // The window waits for this; it must not wait long for other work to end.
  Result<SettingsLock> lock = SettingsLock::acquire(context.env.home, std::chrono::seconds(2));
  // Only a busy lock gets the try-again sentence; any other lock error passes through unchanged.
  if (!lock && lock.error() == kSettingsBusy) {
    return fail("Pellix is still preparing its copy of the tools in " + display_path(dir) +
                "; try again in a moment");
  }
  if (!lock) return fail(lock.error());
  // Under the lock, `keep_tool_copies` checks each copy again with `copy_is_current`, so a copy
  // that another holder made meanwhile is not redone.
  Result<fs::path> kept = keep_tool_copies(context);
  if (!kept)
    return fail("could not keep a copy of the tools in " + display_path(dir) + ": " + kept.error());
  return ok_status();
}

std::vector<fs::path> missing_folders(const fs::path& path) {
  std::vector<fs::path> missing;
  // Walks up until something exists. Example: /a/b/c with only /a present gives [/a/b, /a/b/c]
  // after the reverse. An error other than "not found", such as a denied access, stops the walk
  // without adding that folder.
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    (void)fs::symlink_status(at, error);
    if (!error) break;
    if (error != std::errc::no_such_file_or_directory) break;
    missing.push_back(at);
    // The root is its own parent, so without this the loop would never end; for a relative path
    // the loop ends when the parent becomes empty.
    if (at == at.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

Result<std::vector<fs::path>> create_dirs_recorded(const fs::path& home, const fs::path& path) {
  const std::vector<fs::path> missing = missing_folders(path);
  // The folders are recorded before any is created; when nothing is missing, the list passed is
  // empty.
  if (Status recorded = record_created(home, missing); !recorded) {
    return fail("could not record the folders about to be created, so none was: " +
                recorded.error());
  }
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail("cannot create " + display_path(path) + ": " + error.message());
  return missing;
}

void remove_tool_files(const fs::path& folder, OsFlavor os, std::vector<std::string>& removed,
                       std::vector<std::string>& problems) {
  for (std::string_view tool : kToolNames) {
    const fs::path file = folder / tool_file_name(tool, os);
    std::error_code error;
    (void)fs::symlink_status(file, error);
    if (error) continue;
    fs::remove(file, error);
    if (error) {
      problems.push_back("cannot remove " + display_path(file) + ": " + error.message());
    } else {
      removed.push_back(display_path(file));
    }
  }
}

std::vector<fs::path> list_version_dirs(const fs::path& folder) {
  std::vector<fs::path> dirs;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  // An error while iterating ends the listing with what was gathered so far.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error || !fs::is_directory(status)) continue;
    if (display_path(it->path().filename()).starts_with(".")) continue;
    dirs.push_back(it->path());
  }
  // Sorted so that callers see the same order on every run.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

bool remove_dir_if_empty(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_directory(status)) return false;
  fs::directory_iterator it(path, error);
  // An iterator on an empty folder equals the end iterator at once; any entry, hidden ones
  // included, keeps the folder.
  if (error || it != fs::directory_iterator()) return false;
  return fs::remove(path, error) && !error;
}

}  // namespace pellix
