#include "cli_install/local_data_removal.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>

#include "cli_install/link_policy.h"
#include "cli_install/remove_links.h"
#include "cli_install/tool_copies.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "state/host_records.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The path as written and as the system resolves it (when it can).
std::vector<fs::path> both_forms(const fs::path& path) {
  std::vector<fs::path> forms{path.lexically_normal()};
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (!error) forms.push_back(resolved);
  return forms;
}

ordered_json pending_revoke(const std::vector<HostRecord>& records) {
  for (const HostRecord& record : records) {
    if (record_status(record) != RecordStatus::Revoked) continue;
    const std::optional<std::string> id = get_string(record.object(), "host_enrollment_id");
    if (!id) continue;
    ordered_json pending = ordered_json::object();
    pending["agent_key"] = get_string(record.object(), "agent_key").value_or(*id);
    pending["host_enrollment_id"] = *id;
    return pending;
  }
  return nullptr;
}

// Deletes the folder with everything in it (a link itself, never followed).
void remove_tree(const fs::path& folder, const fs::path& home, const fs::path& local_data,
                 std::vector<std::string>& removed, std::vector<std::string>& left) {
  const std::string shown = display_path(folder);
  if (!may_delete_tree(folder, home, local_data)) {
    left.push_back(shown + " was left alone: it is not a folder Pellix owns");
    return;
  }
  std::error_code error;
  (void)fs::symlink_status(folder, error);
  if (error) return;
  fs::remove_all(folder, error);
  if (error) {
    left.push_back("cannot remove " + shown + ": " + error.message());
  } else {
    removed.push_back(shown);
  }
}

// What the collector keeps in its home folder: the enrolment records, its log and the device key.
constexpr std::array<const char*, 3> kCollectorEntries{"agents", "kestod.log", "device.key"};

// A home folder the user named with KESTO_HOME may hold other files: only the collector's own
// entries go, then the folder itself when nothing else is left in it.
void remove_collector_entries(const fs::path& folder, const fs::path& home,
                              const fs::path& local_data, std::vector<std::string>& removed,
                              std::vector<std::string>& left) {
  const std::string shown = display_path(folder);
  if (!may_delete_tree(folder, home, local_data)) {
    left.push_back(shown + " was left alone: it is not a folder Pellix owns");
    return;
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error) return;
  if (!fs::is_directory(status)) {
    left.push_back(shown + " was left alone: it is not a folder");
    return;
  }
  for (const char* name : kCollectorEntries) {
    const fs::path entry = folder / name;
    (void)fs::symlink_status(entry, error);
    if (error) continue;
    fs::remove_all(entry, error);
    if (error) {
      left.push_back("cannot remove " + display_path(entry) + ": " + error.message());
    } else {
      removed.push_back(display_path(entry));
    }
  }
  if (remove_dir_if_empty(folder)) {
    removed.push_back(shown);
  } else if (fs::is_directory(fs::symlink_status(folder, error))) {
    left.push_back(shown + " was kept: it holds files that are not the collector's");
  }
}

// Whether `folder` is a real folder whose entries all have one of `names`.
bool holds_only(const fs::path& folder, std::initializer_list<std::string_view> names) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return false;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const std::string name = display_path(it->path().filename());
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  }
  return true;
}

// The settings folder in a ~/.config that Pellix made goes with that ~/.config in one step: all
// but desktop.json (which says Pellix made it) is deleted, then ~/.config is renamed to a
// temporary name and deleted from there. A kill at any point leaves either the fact or only that
// temporary folder, which the next run removes. Answers whether ~/.config went; false when it
// holds something else (the settings folder is then left for `remove_tree`). On an error nothing
// more is deleted, so a later run still knows ~/.config is Pellix's to take back.
Result<bool> remove_made_dot_config(const fs::path& home, const fs::path& settings) {
  const fs::path dot_config = home / ".config";
  if (settings.parent_path() != dot_config) return false;
  const std::string settings_name = display_path(settings.filename());
  if (!holds_only(dot_config, {settings_name})) return false;
  std::error_code error;
  fs::directory_iterator it(settings, error);
  if (error) return false;
  std::vector<fs::path> others;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    if (it->path().filename() != "desktop.json") others.push_back(it->path());
  }
  for (const fs::path& other : others) {
    fs::remove_all(other, error);
    if (error) return fail("cannot remove " + display_path(other) + ": " + error.message());
  }
  const fs::path temp = temp_path_beside(dot_config);
  fs::rename(dot_config, temp, error);
  if (error) return fail("cannot remove " + display_path(dot_config) + ": " + error.message());
  // What another program put there between the look and the rename goes back with it.
  if (!holds_only(temp, {settings_name}) ||
      !holds_only(temp / settings_name, {"desktop.json", "desktop.lock"})) {
    fs::rename(temp, dot_config, error);
    return false;
  }
  fs::remove_all(temp, error);
  return true;
}

}  // namespace

bool may_delete_tree(const fs::path& folder, const fs::path& home, const fs::path& local_data) {
  if (folder.empty() || !folder.is_absolute()) return false;
  std::vector<fs::path> kept_whole;  // never deleted, nor any folder that holds one of them
  for (const fs::path& path : {home, local_data}) {
    for (fs::path form : both_forms(path)) kept_whole.push_back(std::move(form));
  }
  for (const fs::path& form : both_forms(folder)) {
    if (!form.has_relative_path()) return false;  // the root
    for (const fs::path& kept : kept_whole) {
      if (path_is_inside(kept, form)) return false;
    }
    for (const fs::path& config_parent : both_forms(home / ".config")) {
      if (path_is_inside(config_parent, form)) return false;
    }
  }
  return true;
}

Result<ordered_json> remove_local_data(CliInstallState& state, Activity& activity,
                                       const LinkContext& context) {
  ActivityGuard guard(activity);
  Result<SettingsLock> lock = SettingsLock::acquire(context.env.home);
  if (!lock) return fail(lock.error());
  const HostEnv& env = context.env;

  const std::vector<HostRecord> records = scan_host_records(host_records_dir(env));
  for (const HostRecord& record : records) {
    if (record_status(record) == RecordStatus::Active) {
      return fail("this machine is still enrolled; unenroll first");
    }
  }
  // A record that cannot be read may be a live enrolment: its keys are not deleted on a guess.
  for (const HostRecord& record : records) {
    if (!record.usable()) {
      return fail("cannot tell whether this machine is still enrolled: " + record.error());
    }
  }
  ordered_json pending = pending_revoke(records);
  const json settings = load_settings(env.home);
  const auto created_config = settings.find(kConfigDirCreatedKey);
  const bool config_dir_created = created_config != settings.end() && *created_config == true;

  std::vector<std::string> removed, left;
  const fs::path copies = copies_root(context);
  for (const fs::path& folder : list_version_dirs(copies)) {
    remove_tool_files(folder, context.os, removed, left);
    if (remove_dir_if_empty(folder)) removed.push_back(display_path(folder));
  }
  remove_tool_files(copies, context.os, removed, left);

  RemovedLinks links = remove_links(context);
  removed.insert(removed.end(), links.removed.begin(), links.removed.end());
  left.insert(left.end(), links.problems.begin(), links.problems.end());
  left.insert(left.end(), links.left_alone.begin(), links.left_alone.end());

  if (env.kesto_home) {
    remove_collector_entries(kesto_home_dir(env), env.home, env.local_data, removed, left);
  } else {
    remove_tree(kesto_home_dir(env), env.home, env.local_data, removed, left);
  }
  // Folders the lock itself just made were not there before this run: they go, unreported.
  Result<bool> whole =
      config_dir_created ? remove_made_dot_config(env.home, config_dir(env)) : Result<bool>(false);
  if (!whole) {
    left.push_back(whole.error());
  } else if (*whole) {
    if (!lock->made_dot_config()) {
      removed.push_back(display_path(config_dir(env)));
      removed.push_back(display_path(env.home / ".config"));
    }
  } else {
    std::vector<std::string> locks_own;
    remove_tree(config_dir(env), env.home, env.local_data,
                lock->made_settings_folder() ? locks_own : removed, left);
    remove_stale_dot_config_temps(env.home);
  }

  InstallReport report;
  report.state = LinkState::OptedOut;
  report.dir = display_path(link_dir(context));
  report.note = "Removed. Pellix links the command line tools again the next time it opens.";
  state.store_report(report);

  ordered_json answer = ordered_json::object();
  answer["removed"] = removed;
  answer["left"] = left;
  answer["pending_revoke"] = std::move(pending);
  return answer;
}

}  // namespace pellix
