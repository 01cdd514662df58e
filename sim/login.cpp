// Signing in through the "browser", signing out, and handing an agent's model login to the
// gateway.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>
#include <thread>

#include "agents.h"
#include "records.h"
#include "service_link.h"
#include "sim_files.h"
#include "sim_http.h"
#include "tool.h"

namespace pellix::sim {

namespace fs = std::filesystem;

namespace {

// The time a person takes in the browser.
void wait_for_person() {
  // Defaults to 2000 ms when PELLIX_SIM_LOGIN_WAIT_MS is not set; both browser sign-ins use it.
  std::this_thread::sleep_for(
      std::chrono::milliseconds(knob_number("PELLIX_SIM_LOGIN_WAIT_MS", 2000)));
}

// Two random hex parts joined by a dash and upper-cased; the same code is shown to the user and
// posted to /sim/login.
std::string device_code() {
  std::string code = random_hex(2) + "-" + random_hex(2);
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return code;
}

Status save_config(const SimPaths& paths, const json& config) {
  std::error_code error;
  // The config folder may not exist on a first sign-in, so it is made before the file is written.
  fs::create_directories(paths.config_file.parent_path(), error);
  if (error) {
    return fail("cannot create " + paths.config_file.parent_path().string() + ": " +
                error.message());
  }
  return write_json_file(paths.config_file, config);
}

}  // namespace

// Signs in, or creates an account with --signup. It finds a service, shows the device address and
// waits, then exchanges the code for a token and merges it into the existing config, keeping that
// config's other keys. Returns 0 on success and 1 after printing a complaint at any failed step.
int run_login(const ToolCall& call, const SimPaths& paths) {
  const bool signup = call.has("--signup");
  json config = read_json_object(paths.config_file);
  // Only a service of ours is worth asking; anything else is replaced by the stand-in's own.
  std::string preferred = get_string(config, "apiUrl").value_or("");
  if (!is_loopback_http(preferred)) preferred.clear();
  Result<std::string> url = reach_service(paths, preferred);
  if (!url) {
    complain(call.program + " login: " + url.error());
    return 1;
  }

  const std::string code = device_code();
  say(signup ? "Opening your browser to create a Pellix account..."
             : "Opening your browser to sign in to Pellix...");
  say("If it did not open, go to this address and confirm the code " + code + ":");
  say("  " + *url + "/app/device?code=" + code + (signup ? "&signup=1" : ""));
  say("Waiting for the browser...");
  wait_for_person();

  json request = {{"code", code}, {"signup", signup}};
  // ttl_s is sent only when the knob is set, so the 0 default is never used here.
  if (knob("PELLIX_SIM_SESSION_TTL_S")) {
    request["ttl_s"] = knob_number("PELLIX_SIM_SESSION_TTL_S", 0);
  }
  Result<ServiceAnswer> answer = service_post(*url, "/sim/login", request, std::nullopt);
  if (!answer) {
    complain(call.program + " login: " + answer.error());
    return 1;
  }
  // A reply counts only when it is HTTP 200 with an object body holding a string token; anything
  // else is reported through service_refusal.
  if (answer->status != 200 || !answer->body.is_object() || !get_string(answer->body, "token")) {
    complain(call.program + " login: " + service_refusal("the sign-in did not finish", *answer));
    return 1;
  }

  const json& body = answer->body;
  config["token"] = *get_string(body, "token");
  config["apiUrl"] = *url;
  config["appUrl"] = *url + "/app";
  // A plain sign-in keeps an org and workspace already chosen; a signup, or a config with no
  // orgSlug, takes the service's, with empty text when the service names none.
  if (signup || !get_string(config, "orgSlug")) {
    config["orgSlug"] = get_string(body, "orgSlug").value_or("");
    config["workspaceSlug"] = get_string(body, "workspaceSlug").value_or("");
  }
  Status saved = save_config(paths, config);
  if (!saved) {
    complain(call.program + " login: " + saved.error());
    return 1;
  }
  // A real browser sign-in keeps the tool busy a little after it saved the sign-in (closing its
  // callback listener), which is what the program's sign-in probe exists for.
  std::this_thread::sleep_for(
      std::chrono::milliseconds(knob_number("PELLIX_SIM_LOGIN_LINGER_MS", 0)));
  // The linger above defaults to 0 ms, so without the knob this message follows the save at once.
  say(std::string(signup ? "Account created. " : "") + "Signed in as " +
      get_string(body, "email").value_or("you") +
      ". CLI default workspace: " + get_string(config, "orgSlug").value_or("") + "/" +
      get_string(config, "workspaceSlug").value_or("") + ".");
  return 0;
}

// Removes only the token and keeps every other config key; being already signed out still exits 0.
int run_logout(const ToolCall& call, const SimPaths& paths) {
  json config = read_json_object(paths.config_file);
  if (!config.contains("token")) {
    say("Not signed in.");
    return 0;
  }
  config.erase("token");
  Status saved = write_json_file(paths.config_file, config);
  if (!saved) {
    complain(call.program + " logout: " + saved.error());
    return 1;
  }
  say("Signed out. The API token was removed from " + paths.config_file.string() + ".");
  return 0;
}

int run_credential_login(const ToolCall& call, const SimPaths& paths) {
  // A missing --harness gives an empty name, which then fails the enrolment check below.
  const std::string harness = call.value("--harness").value_or("");
  const AgentInfo* agent = find_agent(harness);
  std::optional<EnrolmentRecord> record = active_record(paths);
  if (!record) {
    complain(call.program + " credential login: this machine is not enrolled; run `" +
             call.program + " agent enroll` first");
    return 1;
  }
  std::vector<std::string> harnesses = record_harnesses(record->object);
  // The agent must be known to find_agent and also be listed in the active record's harnesses;
  // agent is only dereferenced after this check passes.
  if (agent == nullptr ||
      std::find(harnesses.begin(), harnesses.end(), harness) == harnesses.end()) {
    complain(call.program + " credential login: " + harness + " is not enrolled on this machine");
    return 1;
  }
  say("Opening your browser to sign in to " + std::string(agent->label) +
      " with your subscription...");
  say("Waiting for the browser...");
  wait_for_person();

  // Edits the record copy that active_record returned, so nothing reaches disk until save_record.
  // A non-array value is replaced, and a harness already listed is not added twice.
  json& brokered = record->object["brokered_credentials"];
  if (!brokered.is_array()) brokered = json::array();
  if (std::find(brokered.begin(), brokered.end(), harness) == brokered.end()) {
    brokered.push_back(harness);
  }
  Status saved = save_record(*record);
  if (!saved) {
    complain(call.program + " credential login: " + saved.error());
    return 1;
  }
  say(std::string(agent->label) +
      " now uses your subscription through the gateway; the agent holds only a run token.");
  return 0;
}

}  // namespace pellix::sim
