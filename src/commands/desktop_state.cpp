/*
 * Builds the page's machine snapshot by reading each source in turn. These are the sign-in config,
 * the enrolment records and the selected one, the daemon probe, the log file, the program and tool
 * locations, PATH lookups, the link context and the install report. It then writes them into one
 * ordered_json object.
 */
#include "commands/desktop_state.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/version.h"
#include "cli_install/link_context.h"
#include "cli_install/remove_links.h"
#include "platform/env.h"
#include "platform/os.h"
#include "platform/path_text.h"
#include "sidecar/collector_probe.h"
#include "sidecar/location.h"
#include "state/host_env.h"
#include "state/host_records.h"
#include "state/path_lookup.h"
#include "state/settings.h"
#include "state/sign_in_config.h"

namespace pellix {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json text_or_null(const std::optional<std::string>& text) {
  // An absent value becomes JSON null rather than an empty string.
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json config_member(const SignInConfig& config) {
  ordered_json out = ordered_json::object();
  out["path"] = config.path;
  out["logged_in"] = config.logged_in;
  out["org_slug"] = text_or_null(config.org_slug);
  out["workspace_slug"] = text_or_null(config.workspace_slug);
  out["api_url"] = config.api_url;
  out["app_url"] = config.app_url;
  return out;
}

// True when at least one link entry is this program's own. An empty entry list gives false.
bool any_own_link(const LinkContext& context) {
  for (const LinkEntry& entry : link_entries(context)) {
    if (entry.status == LinkStatus::Own) return true;
  }
  return false;
}

}  // namespace

ordered_json desktop_state(const CliInstallState& install_state) {
  const SignInConfig config = read_sign_in_config();
  const HostEnv env = take_host_env();

  const std::vector<HostRecord> records = scan_host_records(host_records_dir(env));
  const HostRecord* selected = select_host_record(records);
  // With no selected record, host and host_error stay null, the daemon status stays null with the
  // other-user flag false, and host_path names the records folder. A usable record fills host and
  // daemon. An unusable one fills only host_error.
  ordered_json host = nullptr, host_error = nullptr;
  DaemonProbe daemon{nullptr, false};
  std::string host_path = display_path(host_records_dir(env));
  if (selected != nullptr) {
    host_path = display_path(selected->path);
    if (selected->usable()) {
      host = filter_host_record(selected->object());
      daemon = probe_daemon(selected->object());
    } else {
      host_error = selected->error();
    }
  }

  const fs::path log = daemon_log_file(env);
  std::error_code error;
  // The error_code overload makes an unreadable path read as absent instead of throwing.
  const bool log_present = fs::is_regular_file(log, error);
  const std::optional<fs::path> program = sidecar_dir();
  const bool transient = is_transient_location();
  const std::optional<std::string> tools = bin_dir();
  const std::optional<std::string> pellix_on_path = find_on_path("pellix");
  const std::optional<std::string> kesto_on_path = find_on_path("kesto");
  const LinkContext context = take_link_context();
  const std::string install_dir = display_path(link_dir(context));
  const bool links_present = any_own_link(context);
  const InstallReport report = install_state.report();

  // ordered_json keeps insertion order, so members appear to the page in exactly the order they
  // are assigned below.
  ordered_json out = ordered_json::object();
  out["platform"] = os_name(kNativeOs);
  out["arch"] = arch_name();
  out["app_version"] = kAppVersion;
  out["config"] = config_member(config);
  out["host"] = std::move(host);
  out["host_error"] = std::move(host_error);
  out["host_path"] = host_path;
  // The daemon status is moved in, so `daemon.status` is left unspecified after this line.
  out["daemon"] = std::move(daemon.status);
  out["log_path"] = display_path(log);
  out["log_present"] = log_present;
  out["sidecar_dir"] = program ? ordered_json(display_path(*program)) : ordered_json(nullptr);
  out["sidecar_transient"] = transient;
  out["bin_dir"] = text_or_null(tools);
  out["pellix_on_path"] = text_or_null(pellix_on_path);
  out["kesto_on_path"] = text_or_null(kesto_on_path);
  out["cli_install_dir"] = install_dir;
  out["cli_links_present"] = links_present;
  out["cli_install"] = to_json(report);
  out["daemon_port_other_user"] = daemon.port_of_other_user;
  out["settings_error"] = text_or_null(settings_damage(env.home));
  return out;
}

}  // namespace pellix
