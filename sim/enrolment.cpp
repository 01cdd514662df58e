// Enrolling this machine (`agent enroll`), moving it to another workspace (`agent reassign`)
// and taking it off (`agent unenroll`): the records, the collector and the revoke at the
// service.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "agents.h"
#include "collector_link.h"
#include "detached.h"
#include "records.h"
#include "service_link.h"
#include "sim_files.h"
#include "sim_version.h"
#include "tool.h"

namespace pellix::sim {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Where an enrolment goes: the service URL, and the organization and workspace as both slug and
// id, as resolved from the service's lists.
struct Target {
  std::string api_url;
  std::string org_slug, org_id;
  std::string workspace_slug, workspace_id;
};

std::string joined(const std::vector<std::string>& list, std::string_view separator) {
  std::string text;
  for (const std::string& item : list) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// Unknown ids are shown as they are. An empty list reads "no agent". Two agents read "<label> and
// <label>".
std::string labels_of(const std::vector<std::string>& harnesses) {
  std::vector<std::string> labels;
  for (const std::string& id : harnesses) {
    const AgentInfo* agent = find_agent(id);
    labels.push_back(agent ? std::string(agent->label) : id);
  }
  return labels.empty() ? std::string("no agent") : joined(labels, " and ");
}

// Splits --harness on commas and keeps the first appearance of each id. For example
// "codex,cursor,codex" gives {codex, cursor}. Without the flag, the list is empty.
std::vector<std::string> harness_flag(const ToolCall& call) {
  std::vector<std::string> list;
  if (std::optional<std::string> value = call.value("--harness")) {
    for (const std::string& id : split_list(*value, ',')) {
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
  }
  return list;
}

// Every named agent must be on this machine, or coverable while absent.
Result<std::vector<Detection>> check_harnesses(const std::vector<std::string>& harnesses) {
  // Returns the full detection list, not only the named agents, because callers reuse it when
  // filling the record. An empty list of names passes unchecked.
  std::vector<Detection> detections = detect_agents();
  for (const std::string& id : harnesses) {
    auto found = std::find_if(detections.begin(), detections.end(),
                              [&](const Detection& d) { return d.agent->id == id; });
    if (found == detections.end()) return fail(id + " is not an agent this tool knows");
    if (found->enrollable()) continue;
    if (found->unavailable_reason) return fail(*found->unavailable_reason);
    return fail(std::string(found->agent->label) + " is not installed on this machine: no `" +
                std::string(found->agent->program) + "` on PATH");
  }
  return detections;
}

// Looks the organization and workspace up with the user's token, as the page does.
Result<Target> resolve_target(const std::string& url, const std::string& token,
                              std::optional<std::string> org,
                              std::optional<std::string> workspace) {
  // The organization is --org or, if that is absent, the first listed one. Its id comes from the
  // entry whose slug matches, and the last match wins. A body that is not an object counts as an
  // empty list.
  Result<ServiceAnswer> orgs = service_post(url, "/v1/user/organizations", json::object(), token);
  if (!orgs) return fail(orgs.error());
  if (orgs->status != 200) return fail(service_refusal("cannot list your organizations", *orgs));
  const json list =
      orgs->body.is_object() ? orgs->body.value("organizations", json::array()) : json::array();
  if (list.empty()) return fail("you are not a member of any organization");
  const std::string org_slug = org.value_or(get_string(list[0], "slug").value_or(""));
  Target target;
  target.api_url = url;
  for (const json& entry : list) {
    if (get_string(entry, "slug") == org_slug) target.org_id = get_string(entry, "id").value_or("");
  }
  if (target.org_id.empty()) return fail("you are not a member of an organization " + org_slug);
  target.org_slug = org_slug;

  // The workspaces are listed for the chosen organization only. The workspace is chosen the same
  // way as the organization: the one asked for, else the first listed.
  Result<ServiceAnswer> spaces =
      service_post(url, "/v1/user/workspaces", {{"orgSlug", org_slug}}, token);
  if (!spaces) return fail(spaces.error());
  if (spaces->status != 200) {
    return fail(service_refusal("cannot list the workspaces of " + org_slug, *spaces));
  }
  const json workspaces =
      spaces->body.is_object() ? spaces->body.value("workspaces", json::array()) : json::array();
  if (workspaces.empty()) return fail(org_slug + " has no workspace you can use");
  const std::string workspace_slug =
      workspace.value_or(get_string(workspaces[0], "slug").value_or(""));
  for (const json& entry : workspaces) {
    if (get_string(entry, "slug") == workspace_slug) {
      target.workspace_id = get_string(entry, "id").value_or("");
    }
  }
  if (target.workspace_id.empty()) {
    return fail(org_slug + " has no workspace " + workspace_slug + " you can use");
  }
  target.workspace_slug = workspace_slug;
  return target;
}

// The hook command in the form PELLIX_SIM_HOOK_FORM names: the tool's path in single quotes
// (single, the default), in double quotes (double), bare (bare), or the launcher in the link
// folder on PATH (link).
std::string hook_command() {
  // Any value other than double, bare or link falls through to the last line, the same as single.
  // With link and HOME unset, the path starts at ".".
  const std::string form = knob("PELLIX_SIM_HOOK_FORM").value_or("single");
  const std::string tool = (tool_bin_dir() / "pellix").string();
  if (form == "double") return "\"" + tool + "\" hook";
  if (form == "bare") return tool + " hook";
  if (form == "link") {
    const std::string home = env_value("HOME").value_or(".");
    return shell_quote((fs::path(home) / ".local" / "bin" / "pellix").string()) + " hook";
  }
  return shell_quote(tool) + " hook";
}

// The members that follow the running tool and the agents: rewritten on every enrol and
// re-apply.
void apply_tool_members(json& record, const std::vector<std::string>& harnesses,
                        const std::vector<Detection>& detections, const fs::path& collector,
                        const fs::path& record_dir) {
  // The per-agent version and path keys are erased for every catalogue agent before being
  // refilled, and only for agents in the list. An agent dropped from the list therefore loses its
  // stale members. A detection without a version or path leaves that key absent.
  record["harnesses"] = harnesses;
  for (const AgentInfo& agent : agent_catalogue()) {
    if (agent.record_prefix.empty()) continue;
    const std::string version_key = std::string(agent.record_prefix) + "_version";
    const std::string path_key = std::string(agent.record_prefix) + "_execpath";
    record.erase(version_key);
    record.erase(path_key);
    if (std::find(harnesses.begin(), harnesses.end(), agent.id) == harnesses.end()) continue;
    for (const Detection& found : detections) {
      if (found.agent != &agent) continue;
      if (found.version) record[version_key] = *found.version;
      if (found.path) record[path_key] = *found.path;
    }
  }
  record["wrapper_version"] =
      knob("PELLIX_SIM_WRAPPER_VERSION").value_or(std::string(kToolVersion));
  record["hook_command"] = hook_command();
  record["daemon_command"] = collector_command(collector, record_dir);
  const std::string now = now_text();
  // The bundle is stamped fresh on each apply and expires seven days (24*7 hours) from now.
  record["bundle"] = {{"version", 12},
                      {"mode", knob("PELLIX_SIM_POLICY_MODE").value_or("observe")},
                      {"expires_at", iso_time(Clock::now() + std::chrono::hours(24 * 7))}};
  record["bundle_fetched_at"] = now;
  if (std::optional<std::string> patch = knob("PELLIX_SIM_RECORD_PATCH")) {
    // Applied last, so the patch can override any member set above. The parse is told not to throw
    // on bad JSON.
    apply_patch(record, json::parse(*patch, nullptr, false));
  }
}

// A second record beside a new enrolment, as PELLIX_SIM_EXTRA_RECORD asks: another enrolment in
// force enrolled a second later, one revoked, or a host.json that is not JSON.
void write_extra_record(const EnrolmentRecord& record) {
  // Writes into a folder named "<record>.extra" beside the record. "damaged" leaves a host.json
  // cut off mid-object. Any other value copies the record with a fresh id, one second later and
  // without local_token. "revoked" also marks that copy revoked. The save result is ignored.
  const std::optional<std::string> kind = knob("PELLIX_SIM_EXTRA_RECORD");
  if (!kind) return;
  const fs::path dir = record.dir.parent_path() / (record.name + ".extra");
  std::error_code error;
  fs::create_directories(dir, error);
  if (*kind == "damaged") {
    append_text(dir / "host.json", "{\"host_enrollment_id\": \"hen_cut");
    return;
  }
  json copy = record.object;
  copy["host_enrollment_id"] = "hen_" + random_hex(12);
  copy["enrolled_at"] = iso_time(Clock::now() + std::chrono::seconds(1));
  copy.erase("local_token");
  if (*kind == "revoked") {
    copy["revoked_at"] = now_text();
    copy["host_status"] = "revoked";
  }
  (void)save_record({record.name + ".extra", dir, copy});
}

// A fresh enrolment valid for 90 days. The port is given by the caller, so a reassign can keep the
// old one. The local token is new on every call.
json new_record(const Target& target, int port, const std::string& device) {
  const auto now = Clock::now();
  return {{"host_enrollment_id", "hen_" + random_hex(12)},
          {"agent_key", machine_agent_key()},
          {"organization_id", target.org_id},
          {"workspace_id", target.workspace_id},
          {"org_slug", target.org_slug},
          {"workspace_slug", target.workspace_slug},
          {"api_url", target.api_url},
          {"host_status", "active"},
          {"hostname", host_name()},
          {"os_user", os_user()},
          {"platform", "linux"},
          {"managed", false},
          {"port", port},
          {"local_token", random_hex(32)},
          {"device_key_fingerprint", fingerprint(device)},
          {"enrolled_at", iso_time(now)},
          {"expires_at", iso_time(now + std::chrono::hours(24 * 90))}};
}

// The folder is "<org>.<workspace>.<random>", with any character other than an ASCII-safe letter,
// digit, '-', '_' or '.' replaced by '_'. The random part makes the folder differ from the old one
// even when a reassign stays in the same workspace.
std::string record_folder_name(const Target& target) {
  std::string name = target.org_slug + "." + target.workspace_slug + "." + random_hex(3);
  for (char& c : name) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return name;
}

// Writes the record, then starts its collector from the current tool.
Status bring_up(const EnrolmentRecord& record, const fs::path& collector) {
  // The record is saved before the collector starts because the collector serves only while its
  // record exists. A save failure means no collector is started.
  Status saved = save_record(record);
  if (!saved) return saved;
  Result<int> pid = start_collector(collector, record.dir, record.object);
  if (!pid) return fail(pid.error());
  say("Collector running on 127.0.0.1:" + std::to_string(record.object.value("port", 0)) +
      " (pid " + std::to_string(*pid) + ").");
  return ok_status();
}

void say_hooks(const std::vector<std::string>& harnesses, const json& record) {
  for (const std::string& id : harnesses) {
    const AgentInfo* agent = find_agent(id);
    if (agent && agent->connected_app) {
      say(std::string(agent->label) + ": connected through the gateway.");
    } else {
      say((agent ? std::string(agent->label) : id) + ": hooks run " +
          record.value("hook_command", std::string()) + ".");
    }
  }
}

// Revokes the enrolment at the service. Fails when the service cannot be reached.
Status revoke_at_service(const SimPaths& paths, const json& record) {
  // The revoke is sent without the user's token. It is identified only by the host_enrollment_id
  // of the record.
  Result<std::string> url = reach_service(paths, get_string(record, "api_url").value_or(""));
  if (!url) return fail(url.error());
  Result<ServiceAnswer> answer = service_post(
      *url, "/sim/revoke", {{"host_enrollment_id", record.value("host_enrollment_id", json())}},
      std::nullopt);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail(service_refusal("the revoke was refused", *answer));
  return ok_status();
}

// Stops the collector, revokes the enrolment and removes the record; without the service
// the record stays, marked revoked, so the revoke can be finished later. Answers false when
// the collector would not stop.
bool take_off(const SimPaths& paths, EnrolmentRecord& record, const std::string& program) {
  // The pid is read before stopping, for the message. If the collector will not stop, nothing is
  // revoked or removed and the record stays as it was.
  const std::optional<int> collector = running_collector(record.dir);
  if (!stop_collector(record.dir)) {
    complain(program + ": the collector of " + record.name + " would not stop");
    return false;
  }
  if (collector) say("Stopped the collector (pid " + std::to_string(*collector) + ").");
  const json& object = record.object;
  // The agent_key names the enrolment in messages. If it is missing or not a string, the record's
  // folder name is used instead.
  const std::string key =
      object.is_object() && object.contains("agent_key") && object["agent_key"].is_string()
          ? object["agent_key"].get<std::string>()
          : record.name;
  std::error_code error;
  // A record with no host_enrollment_id, such as one whose host.json could not be read as an
  // object, is removed without asking the service.
  if (!object.is_object() || !object.contains("host_enrollment_id")) {
    fs::remove_all(record.dir, error);
    say("Removed " + record.dir.string() + ".");
    return true;
  }
  Status revoked = revoke_at_service(paths, object);
  if (revoked) {
    fs::remove_all(record.dir, error);
    // A failure to remove the folder is reported, but the revoke stands, so true is still
    // returned.
    if (error)
      complain(program + ": cannot remove " + record.dir.string() + ": " + error.message());
    say("Revoked " + key + " at Pellix and removed its record.");
    return true;
  }
  // An existing revoked_at is kept, so a pending revoke keeps the time it was first attempted. The
  // save result is ignored.
  if (!object.contains("revoked_at") || !object["revoked_at"].is_string()) {
    record.object["revoked_at"] = now_text();
  }
  record.object["host_status"] = "revoked";
  (void)save_record(record);
  complain(program + ": could not revoke " + key + " at Pellix: " + revoked.error() +
           ". The revoke is pending; the record stays, marked revoked, until it goes through.");
  return true;
}

// Prints "<program> <command>: <sentence>" and gives exit code 1.
int refuse(const ToolCall& call, const std::string& sentence) {
  complain(call.program + " " + call.command + ": " + sentence);
  return 1;
}

}  // namespace

// The harnesses are checked before anything else. On an enrolled machine the record is re-applied
// in place: it keeps the same port and token, needs no sign-in, and refuses any --org or
// --workspace that differs from the record's.
int run_enroll(const ToolCall& call, const SimPaths& paths) {
  const std::vector<std::string> named = harness_flag(call);
  Result<std::vector<Detection>> detections = check_harnesses(named);
  if (!detections) return refuse(call, detections.error());
  const fs::path collector = collector_program();

  if (std::optional<EnrolmentRecord> active = active_record(paths)) {
    // Re-applying on an enrolled machine: same record, same port, collector from this tool.
    const std::string org = active->object.value("org_slug", std::string());
    const std::string workspace = active->object.value("workspace_slug", std::string());
    if ((call.value("--org") && *call.value("--org") != org) ||
        (call.value("--workspace") && *call.value("--workspace") != workspace)) {
      return refuse(call, "this machine is already enrolled in " + org + "/" + workspace +
                              "; use `" + call.program + " agent reassign` to move it");
    }
    const std::vector<std::string> harnesses =
        named.empty() ? record_harnesses(active->object) : named;
    say("Re-applying the enrolment of " + active->object.value("agent_key", active->name) + " in " +
        org + "/" + workspace + "...");
    apply_tool_members(active->object, harnesses, *detections, collector, active->dir);
    say_hooks(harnesses, active->object);
    Status up = bring_up(*active, collector);
    if (!up) return refuse(call, up.error());
    say("Re-applied " + labels_of(harnesses) + " from " + tool_bin_dir().string() + ".");
    return 0;
  }

  json config = read_json_object(paths.config_file);
  std::optional<std::string> token = get_string(config, "token");
  if (!token || token->empty()) {
    return refuse(call, "not signed in; run `" + call.program + " login --browser` first");
  }
  std::vector<std::string> harnesses = named;
  // Without --harness, every detected installed agent is enrolled.
  if (harnesses.empty()) {
    for (const Detection& found : *detections) {
      if (found.installed) harnesses.push_back(std::string(found.agent->id));
    }
  }
  if (harnesses.empty()) return refuse(call, "none of the agents this tool governs was found");

  Result<std::string> url = reach_service(paths, get_string(config, "apiUrl").value_or(""));
  if (!url) return refuse(call, url.error());
  std::optional<std::string> org = call.value("--org");
  std::optional<std::string> workspace = call.value("--workspace");
  // The saved defaults are used only when --org is absent. So --org other without --workspace
  // takes the first workspace of that organization, not the saved one.
  if (!org) {
    org = get_string(config, "orgSlug");
    if (!workspace) workspace = get_string(config, "workspaceSlug");
  }
  // An empty slug becomes absent, so resolve_target falls back to the first listed entry.
  if (org && org->empty()) org.reset();
  if (workspace && workspace->empty()) workspace.reset();
  Result<Target> target = resolve_target(*url, *token, org, workspace);
  if (!target) return refuse(call, target.error());
  Result<int> port = free_loopback_port();
  if (!port) return refuse(call, port.error());
  Result<std::string> device = device_key(paths);
  if (!device) return refuse(call, device.error());

  const std::string name = record_folder_name(*target);
  EnrolmentRecord record{name, paths.records_dir / name, new_record(*target, *port, *device)};
  say("Enrolling " + record.object.value("agent_key", name) + " into " + target->org_slug + "/" +
      target->workspace_slug + "...");
  apply_tool_members(record.object, harnesses, *detections, collector, record.dir);
  say_hooks(harnesses, record.object);
  Status up = bring_up(record, collector);
  if (!up) return refuse(call, up.error());
  // The extra record is written only after the collector is up, and only for a new enrolment.
  write_extra_record(record);
  say("Enrolled " + labels_of(harnesses) + " in " + target->org_slug + "/" +
      target->workspace_slug + ".");
  return 0;
}

// Needs an active record and a signed-in user. Everything that can fail before the old enrolment
// is taken off is checked first: the harnesses, the service, the target and the device key. A
// failure there leaves the old enrolment untouched.
int run_reassign(const ToolCall& call, const SimPaths& paths) {
  std::optional<EnrolmentRecord> active = active_record(paths);
  if (!active) {
    return refuse(call,
                  "this machine is not enrolled; run `" + call.program + " agent enroll` first");
  }
  const std::vector<std::string> named = harness_flag(call);
  Result<std::vector<Detection>> detections = check_harnesses(named);
  if (!detections) return refuse(call, detections.error());
  json config = read_json_object(paths.config_file);
  std::optional<std::string> token = get_string(config, "token");
  if (!token || token->empty()) {
    return refuse(call, "not signed in; run `" + call.program + " login --browser` first");
  }

  const json& old = active->object;
  const std::string old_org = old.value("org_slug", std::string());
  std::optional<std::string> org = call.value("--org");
  std::optional<std::string> workspace = call.value("--workspace");
  // Staying in the same organization defaults the workspace to the old one. A new organization
  // without --workspace takes its first workspace.
  if (!org || *org == old_org) {
    org = old_org;
    if (!workspace) workspace = old.value("workspace_slug", std::string());
  }
  Result<std::string> url = reach_service(paths, get_string(config, "apiUrl").value_or(""));
  if (!url) return refuse(call, url.error());
  Result<Target> target = resolve_target(*url, *token, org, workspace);
  if (!target) return refuse(call, target.error());
  Result<std::string> device = device_key(paths);
  if (!device) return refuse(call, device.error());
  const std::vector<std::string> harnesses = named.empty() ? record_harnesses(old) : named;

  say("Revoking " + old.value("host_enrollment_id", std::string("the enrolment")) + " in " +
      old_org + "/" + old.value("workspace_slug", std::string()) + "...");
  // The port is read before take_off changes or removes the old record, so the new enrolment
  // reuses it.
  const int port = old.value("port", 0);
  // Only a collector that would not stop ends the command here. If the revoke at the service
  // fails, take_off still answers true, the old record stays marked revoked, and the new enrolment
  // goes ahead.
  if (!take_off(paths, *active, call.program)) return 1;

  const std::string name = record_folder_name(*target);
  EnrolmentRecord record{name, paths.records_dir / name, new_record(*target, port, *device)};
  const fs::path collector = collector_program();
  say("Enrolling " + record.object.value("agent_key", name) + " into " + target->org_slug + "/" +
      target->workspace_slug + " (device key and port " + std::to_string(port) + " kept)...");
  apply_tool_members(record.object, harnesses, *detections, collector, record.dir);
  say_hooks(harnesses, record.object);
  Status up = bring_up(record, collector);
  if (!up) return refuse(call, up.error());

  // The saved defaults change only after the new collector is up.
  if (call.has("--default")) {
    config["orgSlug"] = target->org_slug;
    config["workspaceSlug"] = target->workspace_slug;
    Status saved = write_json_file(paths.config_file, config);
    if (!saved) return refuse(call, saved.error());
    say("CLI default workspace: " + target->org_slug + "/" + target->workspace_slug + ".");
  }
  say("Reassigned " + labels_of(harnesses) + " to " + target->org_slug + "/" +
      target->workspace_slug + ".");
  return 0;
}

int run_unenroll(const ToolCall& call, const SimPaths& paths) {
  std::optional<EnrolmentRecord> active = active_record(paths);
  const bool all = call.has("--all");

  // --harness without --all removes one agent. If others remain, only the record is saved and the
  // collector is left running. With no active record the list is empty, so the command is refused.
  if (std::optional<std::string> harness = call.value("--harness"); harness && !all) {
    std::vector<std::string> harnesses =
        active ? record_harnesses(active->object) : std::vector<std::string>();
    auto found = std::find(harnesses.begin(), harnesses.end(), *harness);
    if (found == harnesses.end())
      return refuse(call, *harness + " is not enrolled on this machine");
    harnesses.erase(found);
    if (!harnesses.empty()) {
      // active is set here, because a non-empty list could only come from it.
      active->object["harnesses"] = harnesses;
      Status saved = save_record(*active);
      if (!saved) return refuse(call, saved.error());
      say("Removed the hooks of " + labels_of({*harness}) + "; " + labels_of(harnesses) +
          " stay enrolled.");
      return 0;
    }
    // Removing the last agent falls through to a full unenroll of the active record.
    say(labels_of({*harness}) + " was the last enrolled agent; unenrolling this machine.");
  }

  // Without --all the active record goes, and every revoke still pending is tried again.
  std::vector<EnrolmentRecord> targets;
  for (EnrolmentRecord& record : all_records(paths)) {
    // A record with revoked_at is a revoke still pending from an earlier take_off. A non-object
    // record can be taken only by --all.
    const bool pending = record.object.is_object() && get_string(record.object, "revoked_at");
    const bool chosen = active && record.dir == active->dir;
    if (all || chosen || pending) targets.push_back(std::move(record));
  }
  if (targets.empty()) say("This machine is not enrolled.");
  bool stopped = true;
  for (EnrolmentRecord& record : targets)
    stopped = take_off(paths, record, call.program) && stopped;

  if (call.has("--purge")) {
    std::error_code error;
    // Files already missing are skipped without a message.
    for (const fs::path& file : {paths.device_key, paths.log_file}) {
      if (fs::remove(file, error)) say("Removed " + file.string() + ".");
    }
    // The records folder is removed only when it is empty. A missing folder sets error and is left
    // alone.
    if (fs::is_empty(paths.records_dir, error) && !error) fs::remove(paths.records_dir, error);
  }
  return stopped ? 0 : 1;
}

}  // namespace pellix::sim
