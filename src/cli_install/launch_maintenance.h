// Once per start: link again when linking on launch is on, keep this version's copies, move the
// hooks and the collector to this version when an enrolled agent still runs an older copy, and
// delete the copies nothing uses any more.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "activity/activity.h"
#include "cli_install/install_report.h"
#include "cli_install/link_context.h"

namespace pellix {

struct MaintenanceOptions {
  // How long `pellix agent enroll` may run before it is stopped.
  std::chrono::seconds enroll_limit{600};
};

// Runs to its end and stores its report; nothing fails outward. Counts as work in flight and
// holds `settings_lock` throughout.
void launch_maintenance(CliInstallState& state, Activity& activity, const LinkContext& context,
                        const MaintenanceOptions& options = {});

// The last six non-blank lines of standard output followed by standard error, joined with line
// feeds (a CR before a line feed is dropped).
std::string tail_lines(std::string_view stdout_bytes, std::string_view stderr_bytes);

}  // namespace pellix
