// The page's periodic question about this machine, answered in one JSON object read afresh on
// each call: identity, sign-in, the selected enrolment record, the local daemon, the log, where
// the program and its tools are, and the CLI installation. Changes nothing on disk.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cli_install/install_report.h"

namespace pellix {

// Members in this order: platform, arch, app_version, config, host, host_error, host_path,
// daemon, log_path, log_present, sidecar_dir, sidecar_transient, bin_dir, pellix_on_path,
// kesto_on_path, cli_install_dir, cli_links_present, cli_install. Never fails; no secret in it.
nlohmann::ordered_json desktop_state(const CliInstallState& install_state);

}  // namespace pellix
