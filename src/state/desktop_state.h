// The page's periodic question about this machine, answered in one JSON object read afresh on
// each call: identity, sign-in, the selected enrolment record, the local daemon, the log, where
// the program and its tools are, and the CLI installation. Changes nothing on disk.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cli_install/install_report.h"

namespace pellix {

inline constexpr std::chrono::milliseconds kDaemonProbeLimit{1500};

// Members in this order: platform, arch, app_version, config, host, host_error, host_path,
// daemon, log_path, log_present, sidecar_dir, sidecar_transient, bin_dir, pellix_on_path,
// kesto_on_path, cli_install_dir, cli_links_present, cli_install. Never fails; no secret in it.
nlohmann::ordered_json desktop_state(const CliInstallState& install_state);

// The members of an enrolment record the page may see, keys sorted, with `bundle` reduced to
// expires_at, mode and version. Never `local_token`.
nlohmann::json filter_host_record(const nlohmann::json& record);

// GET http://127.0.0.1:{port}/status with the record's local token, within `limit` for the
// whole request, straight to the port (never through a proxy): the parsed body of a 2xx answer,
// else null. No request without a port and a token, nor unless the socket listening on that
// port belongs to the current user.
nlohmann::ordered_json probe_daemon(const nlohmann::json& record,
                                    std::chrono::milliseconds limit = kDaemonProbeLimit);

// The processor architecture's short name ("x86_64").
std::string_view arch_name();

}  // namespace pellix
