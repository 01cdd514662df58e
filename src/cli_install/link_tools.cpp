/*
 * Runs the link plan once. It checks the bundled tools, keeps this version's copies, and stops
 * early when the program folder is already on PATH or linking on launch is off. It skips tools
 * that an unrelated program already provides on PATH, then writes a shim or symbolic link for each
 * remaining tool and puts the link folder on the user PATH or in the shell profile. Every write is
 * first recorded in the journal, and the record is forgotten when the place turned out not to be
 * ours. LinkRun gathers everything into one InstallReport. install_cli wraps this in the settings
 * lock after turning autoLinkCli on.
 */
#include "cli_install/link_tools.h"

#include <array>
#include <mutex>

#include "base/utf8.h"
#include "cli_install/journal.h"
#include "cli_install/link_policy.h"
#include "cli_install/link_swap.h"
#include "cli_install/shell_profile.h"
#include "cli_install/tool_copies.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "state/path_lookup.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Written: this run put it there. Unchanged: it already held exactly what is wanted. Foreign:
// something not ours is there and was left alone.
enum class Placed { Written, Unchanged, Foreign };

// Windows: the shim holds exactly `text`; one of ours for another version is replaced.
Result<Placed> place_shim(const fs::path& shim, const std::string& text, std::string_view name) {
  bool missing = false;
  Result<std::string> old = read_file_bytes(shim, &missing);
  if (old) {
    // Text that is not valid UTF-8 cannot be one of our shims, so it is left as foreign.
    if (!is_valid_utf8(*old)) return Placed::Foreign;
    if (*old == text) return Placed::Unchanged;
    if (!is_own_shim(*old, name)) return Placed::Foreign;
  } else if (!missing) {
    return Placed::Foreign;  // cannot be read: not ours to replace
  }
  // Renamed into place, never rewritten where it is: a kill mid-write must not leave a shim
  // later runs take for someone else's.
  if (Status written = replace_file_durably(shim, text); !written) {
    return fail("cannot write " + display_path(shim) + ": " + written.error());
  }
  return Placed::Written;
}

// Elsewhere: a symbolic link to `target`; one of ours for another version is replaced in one
// step, and only while it is still ours.
Result<Placed> place_link(const fs::path& link, const fs::path& target, std::string_view name) {
  std::error_code unseen;
  (void)fs::symlink_status(link, unseen);
  // An error other than "not found", such as a denied permission, must stop here.
  // symlink_entry_status would report it as Absent, and a link would then be written blind.
  if (unseen && unseen != std::errc::no_such_file_or_directory) return Placed::Foreign;
  const LinkStatus seen = symlink_entry_status(link, name);
  if (seen == LinkStatus::Foreign) return Placed::Foreign;
  if (seen == LinkStatus::Own) {
    std::error_code error;
    // Only an own link whose destination equals `target` as a path is left as it is. A link to the
    // same place spelled differently is rewritten.
    if (fs::read_symlink(link, error) == target && !error) return Placed::Unchanged;
  }
  Result<bool> put = put_link_where_seen(link, target, seen, name);
  if (!put) return fail(put.error());
  // False from put_link_where_seen means something else took the place meanwhile, so the tool is
  // reported as skipped.
  return *put ? Placed::Written : Placed::Foreign;
}

fs::path canonical_or_empty(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::canonical(folder, error);
  // An empty path here makes inside_resolved treat the folder as holding nothing.
  return error ? fs::path() : resolved;
}

// Inside a folder that could not be resolved lies nothing.
bool inside_resolved(const fs::path& path, const fs::path& resolved_folder) {
  return !resolved_folder.empty() && path_is_inside(path, resolved_folder);
}

// Whether the tool found on PATH must be left where it is.
std::optional<std::string> foreign_tool_on_path(const LinkContext& context, std::string_view name) {
  // Without a PATH value, no tool is found, so nothing blocks linking.
  if (!context.path_list) return std::nullopt;
  std::optional<std::string> found = find_in_path_list(*context.path_list, name, context.os);
  if (!found) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::canonical(path_from_utf8(*found), error);
  // A found path that cannot be resolved is compared as written.
  if (error) resolved = path_from_utf8(*found);
  // Both sides are resolved, so a tool reached through our own link or our kept copy is still
  // recognised as ours.
  if (inside_resolved(resolved, canonical_or_empty(link_dir(context))) ||
      inside_resolved(resolved, canonical_or_empty(copies_root(context)))) {
    return std::nullopt;  // our own link or copy
  }
  const std::string shown = display_path(resolved);
  // Another installation of this same application does not block linking. Only other tools are
  // reported, by their resolved path.
  if (is_other_installation(shown, context.os)) return std::nullopt;
  return shown;
}

// Holds the context by reference, so it must not outlive it. link_tools builds one per call and
// runs it once. `link_in_place_` becomes true once any tool's shim or link is ours, whether
// written now or already there.
class LinkRun {
 public:
  explicit LinkRun(const LinkContext& context) : context_(context) {
    report_.dir = display_path(link_dir(context));
  }

  InstallReport run();

 private:
  // The note is kept as given, while finish derives it from link_note.
  InstallReport failed(std::string note) {
    report_.state = LinkState::Failed;
    report_.note = std::move(note);
    return report_;
  }
  InstallReport finish(LinkState state) {
    report_.state = state;
    report_.note = link_note(state, report_);
    return report_;
  }
  // Recorded before it is written: a kill or a full disk after this point leaves nothing that
  // removal does not know of.
  Status record(const nlohmann::json& entry) {
    Status recorded = record_journal_entry(context_.env.home, entry);
    if (!recorded) return fail("could not record what is about to be written: " + recorded.error());
    return ok_status();
  }
  Status place(std::string_view name);
  void put_on_path();

  const LinkContext& context_;
  InstallReport report_;
  bool link_in_place_ = false;
};

Status LinkRun::place(std::string_view name) {
  const fs::path target = version_bin_dir(context_) / tool_file(context_, name);
  const fs::path link = link_dir(context_) / link_file_name(name, context_.os);
  const bool windows = context_.os == OsFlavor::Windows;
  std::string text;
  if (windows) {
    // The link folder is passed so the shim can name the target relative to itself. This fails
    // when the target is neither printable ASCII nor inside that folder.
    Result<std::string> shim =
        shim_text_for(display_path(target), display_path(link_dir(context_)));
    if (!shim) return fail(shim.error());
    text = std::move(*shim);
  }
  // Shim entries carry the exact text written, and link entries carry the target.
  const nlohmann::json entry =
      windows ? nlohmann::json{{"kind", kJournalShim}, {"path", path_record(link)}, {"text", text}}
              : nlohmann::json{{"kind", kJournalLink},
                               {"path", path_record(link)},
                               {"target", path_record(target)}};
  if (Status recorded = record(entry); !recorded) return recorded;
  Result<Placed> placed = windows ? place_shim(link, text, name) : place_link(link, target, name);
  if (!placed) return fail(placed.error());
  if (*placed == Placed::Foreign) {
    (void)forget_journal_entry(context_.env.home, entry);  // it never became ours
    report_.skipped.push_back(std::string(name) + ": " + display_path(link) +
                              " was not written by Pellix, left alone");
    return ok_status();
  }
  // Unchanged counts too, so the PATH step still runs when nothing new was written.
  link_in_place_ = true;
  if (*placed == Placed::Written) report_.files.push_back(display_path(link));
  return ok_status();
}

void LinkRun::put_on_path() {
  const std::string folder = display_path(link_dir(context_));
  if (context_.os == OsFlavor::Windows) {
    // On Windows the folder is recorded before the PATH is even checked. A failed record skips
    // only the PATH step, not the run.
    if (Status recorded = record({{"kind", kJournalUserPath}, {"path", folder}}); !recorded) {
      report_.skipped.push_back("user PATH: " + recorded.error());
      return;
    }
  }
  // Already being on PATH counts as updated, so nothing more is done.
  report_.path_updated =
      context_.path_list && path_contains(*context_.path_list, folder, context_.os);
  if (report_.path_updated) return;

  if (context_.os == OsFlavor::Windows) {
    // When no user PATH changer is supplied, this is a skip, not a failed run.
    Status added = context_.user_path.add ? context_.user_path.add(folder)
                                          : fail("no way to change the user PATH");
    if (added) {
      report_.path_updated = true;
    } else {
      report_.skipped.push_back("user PATH: " + added.error());
    }
    return;
  }

  const fs::path file = shell_profile_file(context_.env.home, context_.env.shell, context_.zdotdir);
  Result<ProfileChange> change = add_profile_line(
      file, profile_line(context_.env.shell),
      [&](std::string_view text, const std::vector<fs::path>& creating) -> Status {
        if (Status recorded = record_created(context_.env.home, creating); !recorded) {
          return fail("could not record what is about to be created: " + recorded.error());
        }
        return record({{"kind", kJournalProfile}, {"path", path_record(file)}, {"text", text}});
      });
  if (!change) {
    report_.skipped.push_back("shell profile: " + change.error());
    return;
  }
  report_.path_updated = true;
  // Named only when this run edited it: a line already there is no news for new terminals.
  if (change->appended) report_.profile = display_path(file);
}

InstallReport LinkRun::run() {
  if (!context_.program_dir) return failed("cannot locate the bundled binaries");
  // Both bundled tools are checked before anything is written, so a missing one leaves no partial
  // links.
  for (std::string_view name : kToolNames) {
    const fs::path bundled = *context_.program_dir / tool_file(context_, name);
    std::error_code error;
    if (!fs::is_regular_file(bundled, error)) {
      return failed("bundled " + std::string(name) + " is missing at " + display_path(bundled));
    }
  }

  // Copies are kept even when the run then ends as Already or OptedOut.
  Result<fs::path> kept = keep_tool_copies(context_);
  if (!kept) return failed(kept.error());

  const std::string program_folder = display_path(*context_.program_dir);
  // Unless the run is transient, a program folder already on PATH ends the run as Already, with
  // `dir` naming that folder and no links made.
  if (!context_.transient && context_.path_list &&
      path_contains(*context_.path_list, program_folder, context_.os)) {
    report_.dir = program_folder;
    return finish(LinkState::Already);
  }
  if (!auto_link_enabled(context_.env.home, context_.os)) {
    InstallReport off = finish(LinkState::OptedOut);
    // Separates a user's explicit choice from "never chose and no agent program found".
    off.note = opted_out_note(context_.env.home, off);
    return off;
  }

  // Indexed like kToolNames.
  std::array<bool, kToolNames.size()> left_in_place{};
  for (std::size_t i = 0; i < kToolNames.size(); ++i) {
    if (std::optional<std::string> found = foreign_tool_on_path(context_, kToolNames[i])) {
      report_.skipped.push_back(std::string(kToolNames[i]) + " already on PATH at " + *found +
                                "; left in place");
      left_in_place[i] = true;
    }
  }
  // The link folder is created only when at least one tool will be placed.
  if (!(left_in_place[0] && left_in_place[1])) {
    Result<std::vector<fs::path>> made =
        create_dirs_recorded(context_.env.home, link_dir(context_));
    if (!made) return failed(made.error());
  }

  for (std::size_t i = 0; i < kToolNames.size(); ++i) {
    if (left_in_place[i]) continue;
    // The first failure ends the run, and a tool placed before it stays placed.
    if (Status placed = place(kToolNames[i]); !placed) return failed(placed.error());
  }
  if (link_in_place_) put_on_path();

  // For example, both links Unchanged and the folder already on PATH leave files and skipped
  // empty, so the state is Already. If one tool was skipped and the other only Unchanged, the
  // state is Linked. With no link of ours at all, it is Skipped.
  if (report_.files.empty() && report_.skipped.empty()) return finish(LinkState::Already);
  return finish(link_in_place_ ? LinkState::Linked : LinkState::Skipped);
}

}  // namespace

InstallReport link_tools(const LinkContext& context) {
  return LinkRun(context).run();
}

bool auto_link_enabled(const fs::path& home, OsFlavor os) {
  const nlohmann::json settings = load_settings(home);
  // A value that is not a boolean is ignored, and detection decides.
  if (auto it = settings.find(kAutoLinkCliKey); it != settings.end() && it->is_boolean()) {
    return it->get<bool>();
  }
  const bool windows = os == OsFlavor::Windows;
  // APPDATA and LOCALAPPDATA are read only for Windows.
  const std::vector<fs::path> folders =
      agent_program_folders(os, home, windows ? env_text("APPDATA") : std::nullopt,
                            windows ? env_text("LOCALAPPDATA") : std::nullopt);
  for (const fs::path& folder : folders) {
    for (const std::string& file : agent_program_files(os)) {
      std::error_code error;
      (void)fs::symlink_status(folder / file, error);
      if (!error) return true;
    }
  }
  return false;
}

bool auto_link_chosen(const fs::path& home) {
  const nlohmann::json settings = load_settings(home);
  auto it = settings.find(kAutoLinkCliKey);
  // A value that is not a boolean is not a choice, matching auto_link_enabled.
  return it != settings.end() && it->is_boolean();
}

std::string opted_out_note(const fs::path& home, const InstallReport& report) {
  return auto_link_chosen(home) ? link_note(LinkState::OptedOut, report)
                                : no_agent_found_note(report);
}

Status set_auto_link(const fs::path& home, bool enabled) {
  nlohmann::json settings = load_settings(home);
  settings[kAutoLinkCliKey] = enabled;
  return save_settings(home, settings);
}

Result<ordered_json> install_cli(CliInstallState& state, Activity& activity,
                                 const LinkContext& context) {
  ActivityGuard guard(activity);
  Result<SettingsLock> lock = SettingsLock::acquire(context.env.home);
  if (!lock) return fail(lock.error());
  // Linking on launch is turned on before linking and stays on even when the run fails.
  if (Status saved = set_auto_link(context.env.home, true); !saved) return fail(saved.error());
  const InstallReport report = link_tools(context);
  // The report is stored even when it failed, before the failure is answered.
  state.store_report(report);
  if (report.state == LinkState::Failed) return fail(report.note);
  return install_answer(report);
}

ordered_json install_answer(const InstallReport& report) {
  ordered_json answer = ordered_json::object();
  answer["state"] = link_state_word(report.state);
  answer["dir"] = report.dir;
  answer["files"] = report.files;
  answer["skipped"] = report.skipped;
  // Already means the tools are reachable from PATH without this run changing it.
  answer["on_path"] = report.state == LinkState::Already || report.path_updated;
  answer["note"] = report.note;
  // Null unless this run appended the profile line.
  answer["profile"] = report.profile ? ordered_json(*report.profile) : ordered_json(nullptr);
  return answer;
}

}  // namespace pellix
