// Taking back what the link plan put in place: its own links or shims, the PATH change, the
// journal entries and the folders it created once they are empty. Anything else stays.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "base/result.h"
#include "cli_install/install_report.h"
#include "cli_install/link_context.h"
#include "cli_install/link_swap.h"

namespace pellix {

struct LinkEntry {
  std::string name;  // "pellix", "kesto"
  std::filesystem::path path;
  LinkStatus status = LinkStatus::Absent;
};

// The link files for pellix and kesto in `link_dir`, in that order. Windows: a shim that cannot
// be read as UTF-8 text is absent, one `is_own_shim` holds for is own. Elsewhere: nothing there
// is absent, a symbolic link `is_own_link` holds for is own; anything else is foreign.
std::vector<LinkEntry> link_entries(const LinkContext& context);

struct RemovedLinks {
  std::vector<std::string> removed;
  std::vector<std::string> left_alone;
  std::vector<std::string> problems;
};

// Deletes own links, takes the PATH change back, trims the journal to its "copy" entries when
// nothing went wrong, removes created folders that are empty and trims `created`. The caller
// holds `settings_lock`.
RemovedLinks remove_links(const LinkContext& context);

// The command: `remove_links`, then linking on launch is turned off and the opted-out report
// stored. Answers the removed paths, or the problems joined with "; ". Counts as work in flight
// and holds `settings_lock` throughout.
Result<nlohmann::ordered_json> uninstall_cli(CliInstallState& state, Activity& activity,
                                             const LinkContext& context);

}  // namespace pellix
