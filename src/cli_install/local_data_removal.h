// The last step of taking the product off a machine: every tool copy, the links and the PATH
// change, the tool's home folder and the configuration folder.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "base/result.h"
#include "cli_install/install_report.h"
#include "cli_install/link_context.h"

namespace pellix {

// Refuses with "this machine is still enrolled; unenroll first" while a record is active, and
// with a sentence naming the record while one cannot be read. A home folder named by KESTO_HOME
// loses only the collector's own entries, and goes itself only when that leaves it empty.
// Otherwise answers {removed, left, pending_revoke}: what was deleted, a sentence per thing that
// stayed, and the first revoked record (its agent_key and host_enrollment_id) or null. Counts as
// work in flight and holds `settings_lock` throughout.
Result<nlohmann::ordered_json> remove_local_data(CliInstallState& state, Activity& activity,
                                                 const LinkContext& context);

// Whether a folder may be deleted with everything in it. Never a relative path, the file-system
// root, the home folder or a folder above it, the folder holding the configuration folder, or
// the local data folder or a folder above it, whether written directly or reached through links.
bool may_delete_tree(const std::filesystem::path& folder, const std::filesystem::path& home,
                     const std::filesystem::path& local_data);

}  // namespace pellix
