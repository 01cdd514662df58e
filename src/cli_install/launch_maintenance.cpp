/*
 * Runs the start-up pass over the command line tools while holding the settings lock. It first
 * builds the link or opt-out report. If active host records still run hooks from an older managed
 * copy, it runs this version's pellix agent enroll to move them. It then removes version folders
 * that no record, link or shim names. Each step writes its failures into the one report instead of
 * stopping, and the finished report is stored in the CliInstallState, with tail_lines trimming any
 * enroll output kept there.
 */
#include "cli_install/launch_maintenance.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"
#include "cli_install/journal.h"
#include "cli_install/link_policy.h"
#include "cli_install/link_tools.h"
#include "cli_install/tool_copies.h"
#include "cli_install/user_path.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "sidecar/bounded_child.h"
#include "state/host_records.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The number of non-blank output lines that tail_lines keeps.
constexpr std::size_t kTailLines = 6;
// The opening of every note about a failed move; its trailing space lets the reason follow
// directly.
constexpr std::string_view kMoveFailed =
    "Pellix could not move the hooks and the collector to this version. ";

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// With linking on launch off nothing is linked, but this version's copies are still kept: the
// move of the hooks needs them.
InstallReport opted_out_report(const LinkContext& context) {
  InstallReport report;
  report.state = LinkState::OptedOut;
  report.dir = display_path(link_dir(context));
  // A failure to keep the copies goes into skipped; the report stays OptedOut.
  if (Result<fs::path> kept = keep_tool_copies(context); !kept) {
    report.skipped.push_back("could not keep a copy of the tools in " +
                             display_path(version_bin_dir(context)) + ": " + kept.error());
  }
  report.note = opted_out_note(context.env.home, report);
  return report;
}

// The hook commands of active records that run a copy this program manages, but not this
// version's.
std::vector<std::string> hooks_on_older_copies(const LinkContext& context) {
  const std::string copies_text = display_path(copies_root(context));
  const std::string version_text = display_path(version_bin_dir(context));
  std::vector<std::string> from;
  for (const HostRecord& record : scan_host_records(host_records_dir(context.env))) {
    if (record_status(record) != RecordStatus::Active) continue;
    const std::string hook = get_string(record.object(), "hook_command").value_or("");
    // Only hooks whose text contains the copies root count; hooks running anything else are left
    // alone.
    if (hook.find(copies_text) == std::string::npos) continue;
    const std::optional<std::string> wrapper = get_string(record.object(), "wrapper_version");
    // A hook counts as current only when its record names this version as wrapper_version and the
    // hook also names this version's folder; either one alone still counts as older.
    if (wrapper == context.app_version && names_folder(hook, version_text, context.os)) continue;
    from.push_back(hook);
  }
  return from;
}

void move_hooks(const LinkContext& context, std::vector<std::string> from,
                const MaintenanceOptions& options, InstallReport& report) {
  const fs::path dir = version_bin_dir(context);
  const fs::path tool = dir / tool_file(context, "pellix");
  ReapplyRecord reapply;
  reapply.from = std::move(from);

  std::error_code error;
  // An error here is treated the same as a missing file: there is no tool to run.
  if (!fs::is_regular_file(tool, error)) {
    reapply.detail = "The hooks and the collector still run an older copy, and " +
                     display_path(dir) + " has no pellix to re-apply from.";
    report.state = LinkState::Failed;
    report.reapply = std::move(reapply);
    return;
  }

  ProcessOptions run;
  run.program = tool;
  run.args = {"agent", "enroll"};
  // As with every tool run, KESTO_BIN_DIR names this version's folder, the one the new hooks are
  // meant to run from.
  run.extra_env = {{"KESTO_BIN_DIR", display_path(dir)}, {"PELLIX_DESKTOP_SIDECAR", "1"}};
  run.pipe_stdout = true;
  run.pipe_stderr = true;
  // The run is bounded by options.enroll_limit, which is 600 seconds by default.
  Result<ChildOutput> output = wait_with_limit(run, "pellix agent enroll", options.enroll_limit);

  if (!output) {
    std::string reason;
    // A failure to start means nothing was moved. Any other error may leave the hooks half moved,
    // so that note gives the command to finish the move by hand.
    if (std::optional<std::string> start = start_failure_reason(output.error(), tool)) {
      reason = "cannot run " + display_path(tool) + ": " + *start;
    } else {
      reason = output.error() +
               ". The hooks and the collector may be part way between versions. Run `\"" +
               display_path(tool) + "\" agent enroll` in a terminal to finish the move.";
    }
    report.note = std::string(kMoveFailed) + reason;
    report.state = LinkState::Failed;
    reapply.detail = std::move(reason);
  } else if (output->code != 0) {
    const std::string reason = "pellix agent enroll exited " + exit_status_text(output->code) +
                               ":\n" + tail_lines(output->stdout_text, output->stderr_text);
    report.note = std::string(kMoveFailed) + "They run the copy that was working. " + reason;
    report.state = LinkState::Failed;
    reapply.detail = reason;
  } else {
    // On success the state from the link step is kept, and only the reapply record says moved.
    reapply.moved = true;
    reapply.detail = tail_lines(output->stdout_text, output->stderr_text);
  }
  report.reapply = std::move(reapply);
}

// Walks depth-first, so strings come out in document order; object keys are not collected, only
// values.
void collect_strings(const json& value, std::vector<std::string>& texts) {
  if (value.is_string()) {
    texts.push_back(value.get<std::string>());
  } else if (value.is_structured()) {
    for (const json& element : value) collect_strings(element, texts);
  }
}

// Every text that may name a copy: all strings of every record and what the links point at.
// Absent when a record is damaged: then nothing can be known to be unused.
std::optional<std::vector<std::string>> texts_in_use(const LinkContext& context) {
  std::vector<std::string> texts;
  for (const HostRecord& record : scan_host_records(host_records_dir(context.env))) {
    // One unusable record aborts the whole list, so prune_copies deletes nothing on this launch.
    if (!record.usable()) return std::nullopt;
    collect_strings(record.object(), texts);
  }
  for (std::string_view name : kToolNames) {
    const fs::path link = link_dir(context) / std::string(name);
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose destination is gone is still read.
    if (fs::is_symlink(fs::symlink_status(link, error))) {
      const fs::path destination = fs::read_symlink(link, error);
      if (!error) texts.push_back(display_path(destination));
    }
    // A .cmd shim is looked for beside each tool name on every flavour; a missing file or
    // non-UTF-8 bytes add nothing.
    Result<std::string> shim = read_file_bytes(link_dir(context) / (std::string(name) + ".cmd"));
    if (shim && is_valid_utf8(*shim)) {
      // A shim may name its copy relative to its own folder.
      texts.push_back(shim_target(*shim, display_path(link_dir(context))).value_or(*shim));
    }
  }
  return texts;
}

void drop_removed_copies_from_journal(const fs::path& home, std::vector<std::string>& problems) {
  json settings = load_settings(home);
  auto journal = settings.find(kJournalKey);
  if (journal == settings.end() || !journal->is_array()) return;
  json kept = json::array();
  for (const json& entry : *journal) {
    const std::optional<std::string> kind = get_string(entry, "kind");
    const std::optional<fs::path> path = entry_path(entry);
    // Entries without a string kind or a readable path are dropped as well.
    if (!kind || !path) continue;
    if (*kind == kJournalCopy) {
      std::error_code gone;
      (void)fs::symlink_status(*path, gone);
      if (gone) continue;
    }
    kept.push_back(entry);
  }
  // If nothing was dropped, nothing is written.
  if (kept.size() == journal->size()) return;
  *journal = std::move(kept);
  if (Status saved = save_settings(home, settings); !saved) {
    problems.push_back("could not drop the removed copies from the record: " + saved.error());
  }
}

void prune_copies(const LinkContext& context, std::vector<std::string>& problems) {
  const std::optional<std::vector<std::string>> texts = texts_in_use(context);
  if (!texts) return;
  auto any_text = [&](auto&& test) { return std::any_of(texts->begin(), texts->end(), test); };

  std::vector<std::string> removed;
  const fs::path current = version_bin_dir(context);
  for (const fs::path& folder : list_version_dirs(copies_root(context))) {
    // This version's folder is never removed.
    if (folder == current) continue;
    const std::string shown = display_path(folder);
    // A folder is kept when any text in use names it and the match is followed by the end of the
    // text or a delimiter, as names_folder defines.
    if (any_text([&](const std::string& text) { return names_folder(text, shown, context.os); })) {
      continue;
    }
    remove_tool_files(folder, context.os, removed, problems);
    // The folder itself is listed as removed only once it is empty; files that could not be
    // deleted stay, with their problems listed.
    if (remove_dir_if_empty(folder)) removed.push_back(shown);
  }
  // This version's copies stay whether or not anything names them yet: every tool run gets
  // their folder as KESTO_BIN_DIR, and the first enrolment writes hooks that run them.

  drop_removed_copies_from_journal(context.env.home, problems);
}

}  // namespace

void launch_maintenance(CliInstallState& state, Activity& activity, const LinkContext& context,
                        const MaintenanceOptions& options) {
  ActivityGuard guard(activity);
  // The lock is taken before anything is read. Without it, the pass only stores a Failed report
  // whose note is the lock error.
  Result<SettingsLock> lock = SettingsLock::acquire(context.env.home);
  if (!lock) {
    InstallReport report;
    report.state = LinkState::Failed;
    report.dir = display_path(link_dir(context));
    report.note = lock.error();
    state.store_report(report);
    return;
  }

  // The link or opt-out step runs first because the move runs pellix from this version's folder.
  // Pruning runs last, so it reads the host records as the move left them.
  InstallReport report = auto_link_enabled(context.env.home, context.os)
                             ? link_tools(context)
                             : opted_out_report(context);
  if (std::vector<std::string> from = hooks_on_older_copies(context); !from.empty()) {
    move_hooks(context, std::move(from), options, report);
  }
  std::vector<std::string> problems;
  prune_copies(context, problems);
  // Pruning problems are appended to skipped, after any the link step listed.
  report.skipped.insert(report.skipped.end(), problems.begin(), problems.end());
  state.store_report(report);
}

std::string tail_lines(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  const std::string joined =
      decode_utf8_lossy(stdout_bytes) + "\n" + decode_utf8_lossy(stderr_bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = joined;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A CR is dropped only when a line feed follows it, so a final line keeps its CR.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Example: stdout "a\r\nb\n" and stderr "c" join to "a\r\nb\n\nc". That gives the lines a, b
    // and c, with the empty line skipped, and the result "a\nb\nc".
    if (!is_blank(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!tail.empty()) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

}  // namespace pellix
