/*
 * Builds the page's machine report by reading the sign-in config, picking one enrolment record,
 * probing the local daemon it names, and checking the log, program folder, tool folder, PATH and
 * CLI links, each afresh. Records are reduced to a fixed key list before the page sees them, and
 * the daemon is asked over loopback only when its port and token are present and the listening
 * socket belongs to this user. Failures of these optional parts become null members rather than
 * errors.
 */
#include "state/desktop_state.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "api/http_client.h"
#include "base/json_text.h"
#include "base/version.h"
#include "cli_install/link_context.h"
#include "cli_install/remove_links.h"
#include "platform/env.h"
#include "platform/listen_owner.h"
#include "platform/os.h"
#include "sidecar/location.h"
#include "state/host_env.h"
#include "state/host_records.h"
#include "state/path_lookup.h"
#include "state/sign_in_config.h"

namespace pellix {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Caps the daemon's status body at 4 MiB; a larger answer is dropped as null.
constexpr std::size_t kMaxDaemonAnswerBytes = 4 * 1024 * 1024;

// The record members copied for the page; local_token is not among them, so it never reaches the
// report.
constexpr std::array<const char*, 30> kHostKeys{"host_enrollment_id",
                                                "agent_key",
                                                "organization_id",
                                                "workspace_id",
                                                "org_slug",
                                                "workspace_slug",
                                                "api_url",
                                                "host_status",
                                                "port",
                                                "hostname",
                                                "os_user",
                                                "platform",
                                                "harnesses",
                                                "managed",
                                                "claude_version",
                                                "claude_execpath",
                                                "codex_version",
                                                "codex_execpath",
                                                "cursor_version",
                                                "cursor_execpath",
                                                "stella_version",
                                                "stella_execpath",
                                                "wrapper_version",
                                                "hook_command",
                                                "daemon_command",
                                                "enrolled_at",
                                                "expires_at",
                                                "revoked_at",
                                                "bundle_fetched_at",
                                                "device_key_fingerprint"};

ordered_json text_or_null(const std::optional<std::string>& text) {
  // Absent text becomes JSON null rather than an empty string.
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

// A port number a URL can carry.
std::optional<std::uint16_t> daemon_port(const json& record) {
  // Both signedness branches are needed because a large unsigned value cannot be read as int64_t;
  // 70000 and -1 both give nothing, while 0 to 65535 pass.
  auto it = record.find("port");
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto port = it->get<std::uint64_t>();
    if (port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }
  const auto port = it->get<std::int64_t>();
  if (port < 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// True when at least one link entry has status Own; an empty list gives false.
bool any_own_link(const LinkContext& context) {
  for (const LinkEntry& entry : link_entries(context)) {
    if (entry.status == LinkStatus::Own) return true;
  }
  return false;
}

}  // namespace

// Chosen at compile time from the target's macros; any other target gives "unknown".
std::string_view arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

json filter_host_record(const json& record) {
  // A plain json object sorts its keys, so the result's member order follows the key text, not
  // kHostKeys.
  json host = json::object();
  if (!record.is_object()) return host;
  for (const char* key : kHostKeys) {
    if (auto it = record.find(key); it != record.end()) host[key] = *it;
  }
  // A bundle always comes out with all three keys, each null when missing or when the bundle is
  // not an object; with no bundle member, none is added.
  if (auto bundle = record.find("bundle"); bundle != record.end()) {
    json reduced = json::object();
    for (const char* key : {"expires_at", "mode", "version"}) {
      auto it = bundle->is_object() ? bundle->find(key) : bundle->end();
      reduced[key] = bundle->is_object() && it != bundle->end() ? *it : json(nullptr);
    }
    host["bundle"] = std::move(reduced);
  }
  return host;
}

ordered_json probe_daemon(const json& record, std::chrono::milliseconds limit) {
  const std::optional<std::uint16_t> port = daemon_port(record);
  const std::optional<std::string> token = get_string(record, "local_token");
  if (!port || !token) return nullptr;
  // When the collector is not running, any account may listen on its port; the token goes only
  // to a socket of this user's own.
  if (loopback_listener_owner(*port) != ListenerOwner::ThisUser) return nullptr;

  HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(*port) + "/status";
  request.headers = {{"Authorization", "Bearer " + *token}};
  request.timeout = limit;
  request.max_body_bytes = kMaxDaemonAnswerBytes;
  request.follow_redirects = false;
  Result<HttpResponse> response = http_send(request);
  // Transport failures, non-2xx answers (a redirect included, as redirects are not followed) and
  // oversized bodies all give null.
  if (!response || response->status < 200 || response->status > 299 || response->body_too_large) {
    return nullptr;
  }
  // A body that is not JSON gives null too; ordered_json keeps the daemon's own member order.
  Result<ordered_json> answer = parse_ordered_json_text(response->body);
  if (!answer) return nullptr;
  return std::move(answer).value();
}

ordered_json desktop_state(const CliInstallState& install_state) {
  const SignInConfig config = read_sign_in_config();
  const HostEnv env = take_host_env();

  const std::vector<HostRecord> records = scan_host_records(host_records_dir(env));
  const HostRecord* selected = select_host_record(records);
  // All three stay null when no record is selected; an unusable record fills only host_error.
  ordered_json host = nullptr, host_error = nullptr, daemon = nullptr;
  // Without a selected record the report points at the records folder; with one, at that record's
  // file.
  std::string host_path = display_path(host_records_dir(env));
  if (selected != nullptr) {
    host_path = display_path(selected->path);
    if (selected->usable()) {
      host = filter_host_record(selected->object());
      // Uses the default limit, kDaemonProbeLimit, and only for a usable record.
      daemon = probe_daemon(selected->object());
    } else {
      host_error = selected->error();
    }
  }

  const fs::path log = daemon_log_file(env);
  std::error_code error;
  // An error from the check counts as no log.
  const bool log_present = fs::is_regular_file(log, error);
  const std::optional<fs::path> program = sidecar_dir();
  // Computed once per process, unlike the other members, which are read again on each call.
  const bool transient = is_transient_location();
  const std::optional<std::string> tools = bin_dir();
  const std::optional<std::string> pellix_on_path = find_on_path("pellix");
  const std::optional<std::string> kesto_on_path = find_on_path("kesto");
  const LinkContext context = take_link_context();
  const std::string install_dir = display_path(link_dir(context));
  const bool links_present = any_own_link(context);
  const InstallReport report = install_state.report();

  // Members are written in the order the header lists; ordered_json keeps insertion order.
  ordered_json out = ordered_json::object();
  out["platform"] = os_name(kNativeOs);
  out["arch"] = arch_name();
  out["app_version"] = kAppVersion;
  out["config"] = config_member(config);
  out["host"] = std::move(host);
  out["host_error"] = std::move(host_error);
  out["host_path"] = host_path;
  out["daemon"] = std::move(daemon);
  out["log_path"] = display_path(log);
  out["log_present"] = log_present;
  // A program folder that cannot be found is reported as null rather than an empty path.
  out["sidecar_dir"] = program ? ordered_json(display_path(*program)) : ordered_json(nullptr);
  out["sidecar_transient"] = transient;
  out["bin_dir"] = text_or_null(tools);
  out["pellix_on_path"] = text_or_null(pellix_on_path);
  out["kesto_on_path"] = text_or_null(kesto_on_path);
  out["cli_install_dir"] = install_dir;
  out["cli_links_present"] = links_present;
  out["cli_install"] = to_json(report);
  return out;
}

}  // namespace pellix
