// The link plan: keep this version's tool copies, then make them callable from new terminals
// (Windows: .cmd shims in `link_dir` and the user PATH; elsewhere: symbolic links in `link_dir`
// and a line in the shell's start-up file), never touching a tool or file it did not write.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "base/result.h"
#include "cli_install/install_report.h"
#include "cli_install/link_context.h"

namespace pellix {

// Never fails: a failure is a report with state failed and the sentence as its note. Every file
// written and folder created is recorded in desktop.json. The caller holds `settings_lock`.
InstallReport link_tools(const LinkContext& context);

// Whether linking on launch is on: desktop.json's boolean `autoLinkCli` when it holds one;
// otherwise whether an agent program (claude, codex, cursor-agent, stella) is installed in one of
// the usual folders.
bool auto_link_enabled(const std::filesystem::path& home, OsFlavor os = kNativeOs);

// Whether desktop.json holds the user's choice of linking on launch (a boolean `autoLinkCli`).
bool auto_link_chosen(const std::filesystem::path& home);

// The opted-out report's note: the user turned linking off, or never chose and no agent program
// was found.
std::string opted_out_note(const std::filesystem::path& home, const InstallReport& report);

// Stores `autoLinkCli`; the error is `save_settings`'s. The caller holds `settings_lock`.
Status set_auto_link(const std::filesystem::path& home, bool enabled);

// The command: turns linking on launch on, links, stores the report. Counts as work in flight
// and holds `settings_lock` throughout. A failed run answers its note as the error.
Result<nlohmann::ordered_json> install_cli(CliInstallState& state, Activity& activity,
                                           const LinkContext& context);

// The answer of `install_cli`: state, dir, files, skipped, on_path, note, profile.
nlohmann::ordered_json install_answer(const InstallReport& report);

}  // namespace pellix
