// The tool's two JSON reports about this machine: what agents it has (`agent detect --json`)
// and how the enrolment, hooks, collector and gateway stand (`agent status --json`).

#include <algorithm>

#include "agents.h"
#include "collector_link.h"
#include "records.h"
#include "service_link.h"
#include "sim_files.h"
#include "sim_http.h"
#include "tool.h"

namespace pellix::sim {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The hooks the tool installs, per agent; Cursor keeps two hook sets (its user hooks file and
// the command line agent's).
std::vector<std::vector<std::string>> hook_sets(std::string_view harness) {
  // claude-code and cursor have their own lists; every other harness gets the same four-hook set.
  if (harness == "claude-code") {
    return {{"PreToolUse", "PostToolUse", "UserPromptSubmit", "SessionStart", "Stop"}};
  }
  if (harness == "cursor") {
    return {
        {"beforeShellExecution", "beforeMCPExecution", "beforeReadFile", "afterFileEdit", "stop"},
        {"beforeShellExecution", "afterFileEdit", "stop"}};
  }
  return {{"SessionStart", "PreToolUse", "PostToolUse", "Stop"}};
}

// Hook presences after PELLIX_SIM_HOOKS_MISSING ("cursor:afterFileEdit,codex:Stop"), which
// takes each named hook out of the first set that has it.
json hook_presences(std::string_view harness) {
  // Only entries for this harness are kept: with "cursor:afterFileEdit,codex:Stop", cursor
  // collects afterFileEdit and codex collects Stop. Entries with no colon are ignored.
  std::vector<std::string> missing_names;
  if (std::optional<std::string> value = knob("PELLIX_SIM_HOOKS_MISSING")) {
    for (const std::string& entry : split_list(*value, ',')) {
      const std::size_t colon = entry.find(':');
      if (colon != std::string::npos && entry.substr(0, colon) == harness) {
        missing_names.push_back(entry.substr(colon + 1));
      }
    }
  }
  json list = json::array();
  for (const std::vector<std::string>& set : hook_sets(harness)) {
    json present = json::array(), missing = json::array();
    for (const std::string& hook : set) {
      auto named = std::find(missing_names.begin(), missing_names.end(), hook);
      if (named != missing_names.end()) {
        missing.push_back(hook);
        // Erasing the name means one mention takes the hook out of the first set that has it. For
        // cursor, afterFileEdit goes missing from the first set while the second set stays
        // complete; naming it twice takes it out of both sets.
        missing_names.erase(named);
      } else {
        present.push_back(hook);
      }
    }
    // complete is true only when nothing in the set is missing; failOpenEnforcement is always
    // empty.
    list.push_back({{"complete", missing.empty()},
                    {"present", std::move(present)},
                    {"missing", std::move(missing)},
                    {"failOpenEnforcement", json::array()}});
  }
  return list;
}

// Whether the service the sign-in names answers; only an address on this machine is asked.
// Asking also keeps the service stand-in from leaving while the program watches this machine.
json api_reachability(const SimPaths& paths) {
  std::string url = get_string(read_json_object(paths.config_file), "apiUrl").value_or("");
  // PELLIX_API_URL overrides the signed-in apiUrl, and trailing slashes are trimmed before use.
  if (std::optional<std::string> env = env_value("PELLIX_API_URL")) url = *env;
  url = trim_trailing_slashes(url);
  // With no address at all, api is reported as null.
  if (url.empty()) return nullptr;
  // The && keeps a non-loopback address from being contacted; such an address is reported
  // unreachable.
  return {{"url", url}, {"reachable", is_loopback_http(url) && service_answers(url)}};
}

}  // namespace

int run_detect(const ToolCall&, const SimPaths& paths) {
  const std::optional<EnrolmentRecord> record = active_record(paths);
  // Without an active record, no agent is marked enrolled.
  const std::vector<std::string> enrolled =
      record ? record_harnesses(record->object) : std::vector<std::string>();
  json harnesses = json::array();
  for (const Detection& found : detect_agents()) {
    json entry = {{"harness", found.agent->id},
                  {"label", found.agent->label},
                  {"installed", found.installed},
                  {"enrolled", contains(enrolled, found.agent->id)}};
    // Optional detection facts appear only when present, so readers of this report must treat
    // these keys as optional.
    if (found.path) entry["path"] = *found.path;
    if (found.version) entry["version"] = *found.version;
    if (found.found_via) entry["foundVia"] = *found.found_via;
    if (found.coverable_when_absent) entry["coverableWhenAbsent"] = *found.coverable_when_absent;
    if (found.unavailable_reason) entry["unavailableReason"] = *found.unavailable_reason;
    harnesses.push_back(std::move(entry));
  }
  say(dump_pretty({{"enrolled", record.has_value()}, {"harnesses", std::move(harnesses)}}));
  return 0;
}

// Prints the status report and always exits 0; problems appear as fields in the report, not as a
// failing exit.
int run_status(const ToolCall&, const SimPaths& paths) {
  const std::optional<EnrolmentRecord> record = active_record(paths);
  // When not enrolled, only api and a service entry marked as not installed are reported.
  if (!record) {
    say(dump_pretty({{"enrolled", false},
                     {"api", api_reachability(paths)},
                     {"service", {{"kind", "kestod"}, {"installed", false}, {"running", false}}}}));
    return 0;
  }
  const json& host = record->object;
  // A record without port or local_token is probed on port 0 with an empty token.
  const int port = host.value("port", 0);
  const std::string token = get_string(host, "local_token").value_or("");
  const Result<json> collector = probe_collector(port, token);
  // The collector counts as up only when the probe succeeds and returns a JSON object;
  // service.running and gateway.listening both follow this one flag.
  const bool up = collector.ok() && collector->is_object();
  const std::vector<std::string> harnesses = record_harnesses(host);
  const std::string where = "127.0.0.1:" + std::to_string(port);

  json report = json::object();
  report["enrolled"] = true;
  report["api"] = api_reachability(paths);
  report["host"] = {{"agent_key", host.value("agent_key", json(nullptr))},
                    {"host_enrollment_id", host.value("host_enrollment_id", json(nullptr))},
                    {"org_slug", host.value("org_slug", json(nullptr))},
                    {"workspace_slug", host.value("workspace_slug", json(nullptr))},
                    {"harnesses", harnesses}};
  json service = {{"kind", "kestod"}, {"installed", true}, {"running", up}};
  if (up) {
    service["detail"] = "pid " + std::to_string(collector->value("pid", 0)) + " on " + where;
  } else {
    // The detail gives the probe's error, or says that the reply was not an object.
    service["detail"] = "not answering on " + where + ": " +
                        (collector.ok() ? std::string("not a status answer") : collector.error());
  }
  report["service"] = std::move(service);
  report["gateway"] = {{"listening", up}, {"port", port}};

  for (const std::string& harness : harnesses) {
    json presences = hook_presences(harness);
    // Agents with one hook set report that set alone; cursor reports both of its sets as an array.
    if (harness == "claude-code") report["hooks"] = presences[0];
    if (harness == "codex") report["codexHooks"] = presences[0];
    if (harness == "stella") report["stellaHooks"] = presences[0];
    if (harness == "cursor") report["cursorHooks"] = presences;
  }
  if (contains(harnesses, "claude-desktop")) {
    // Claude Desktop's entry is fixed: present, no foreign enrolment and no other servers.
    report["claudeDesktop"] = {
        {"present", true}, {"foreignEnrollment", false}, {"otherServerNames", json::array()}};
  }

  // Claude Code and Codex send their model calls through the gateway; their own logins cross
  // it until `credential login` hands them to the gateway.
  json base_urls = json::array(), credentials = json::array();
  // Only the string entries of brokered_credentials count, which matches what credential login
  // writes.
  const std::vector<std::string> brokered = [&] {
    std::vector<std::string> list;
    if (auto found = host.find("brokered_credentials"); found != host.end() && found->is_array()) {
      for (const json& entry : *found) {
        if (entry.is_string()) list.push_back(entry.get<std::string>());
      }
    }
    return list;
  }();
  for (const std::string& harness : harnesses) {
    if (harness != "claude-code" && harness != "codex") continue;
    base_urls.push_back(
        {{"harness", harness}, {"ours", true}, {"url", "http://" + where + "/model"}});
    json credential = {{"harness", harness}, {"brokered", contains(brokered, harness)}};
    // Only codex gets a reason when its login is not brokered; an unbrokered claude-code entry
    // carries just brokered false.
    if (!contains(brokered, harness) && harness == "codex")
      credential["reason"] = "subscription_login";
    credentials.push_back(std::move(credential));
  }
  report["modelBaseUrls"] = std::move(base_urls);
  report["modelCredentials"] = std::move(credentials);

  // A tier for each agent the collector has seen run.
  json tiers = json::object();
  // With the collector down, tiers stays an empty object.
  if (up) {
    // A record without a bundle object, or a bundle without a mode, is treated as observe mode.
    const std::string mode = host.contains("bundle") && host["bundle"].is_object()
                                 ? get_string(host["bundle"], "mode").value_or("observe")
                                 : "observe";
    for (const json& seen : collector->value("agents", json::array())) {
      std::optional<std::string> runtime = get_string(seen, "runtime");
      if (runtime && contains(harnesses, *runtime)) {
        // Each agent the collector saw whose runtime is enrolled gets observe in observe mode and
        // harness in any other mode; runtimes that are not enrolled are skipped.
        tiers[*runtime] = mode == "observe" ? "observe" : "harness";
      }
    }
    // claude-desktop is marked gateway when the collector lists any connected entry and
    // claude-desktop is enrolled.
    if (!collector->value("connected", json::array()).empty() &&
        contains(harnesses, "claude-desktop")) {
      tiers["claude-desktop"] = "gateway";
    }
  }
  report["tiers"] = std::move(tiers);
  if (std::optional<std::string> patch = knob("PELLIX_SIM_REPORT_PATCH")) {
    // The patch is applied last so it can override any field built above; check_knobs rejects a
    // value that is not a JSON object.
    apply_patch(report, json::parse(*patch, nullptr, false));
  }
  say(dump_pretty(report));
  return 0;
}

}  // namespace pellix::sim
