#include "service_link.h"

#include <chrono>
#include <system_error>

#include "detached.h"
#include "sim_files.h"
#include "sim_http.h"

namespace pellix::sim {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts the running executable detached with "__service" and the folder, then polls for up to 10s
// until service.json names a new process that answers its ping.
Result<std::string> start_service(const SimPaths& paths) {
  std::optional<fs::path> self = current_executable();
  if (!self) return fail("cannot find the running tool to start the service stand-in");
  std::error_code error;
  fs::create_directories(paths.service_dir, error);
  if (error) return fail("cannot create " + paths.service_dir.string() + ": " + error.message());
  // Snapshot of the previous service.json, so a stale file left by an earlier service is not taken
  // for the new one.
  const std::optional<ServiceFile> before = read_service_file(paths.service_dir);

  Status started = start_detached(*self, {"__service", paths.service_dir.string()});
  if (!started) return fail(started.error());
  std::string url;
  const bool up = wait_until(10s, [&] {
    std::optional<ServiceFile> now = read_service_file(paths.service_dir);
    // A file still carrying the old pid is the leftover, not the service just started.
    if (!now || (before && now->pid == before->pid)) return false;
    if (!service_answers(now->url)) return false;
    url = now->url;
    return true;
  });
  if (!up) return fail("the Pellix service stand-in did not come up within 10s");
  return url;
}

// Points config.json at the service's new address when it pointed at an old one of ours.
void follow_moved_service(const SimPaths& paths, const std::string& url) {
  json config = read_json_object(paths.config_file);
  std::optional<std::string> api = get_string(config, "apiUrl");
  if (!api || trim_trailing_slashes(*api) == url || !is_loopback_http(*api)) return;
  config["apiUrl"] = url;
  config["appUrl"] = url + "/app";
  (void)write_json_file(paths.config_file, config);
}

}  // namespace

std::optional<ServiceFile> read_service_file(const fs::path& service_dir) {
  std::optional<json> value = read_json_file(service_dir / "service.json");
  if (!value || !value->is_object()) return std::nullopt;
  ServiceFile file;
  auto port = value->find("port");
  auto pid = value->find("pid");
  if (port == value->end() || !port->is_number_integer()) return std::nullopt;
  file.port = port->get<int>();
  if (pid != value->end() && pid->is_number_integer()) file.pid = pid->get<int>();
  file.url = "http://127.0.0.1:" + std::to_string(file.port);
  return file;
}

bool service_answers(const std::string& url) {
  // Short 2s timeout, because this is called repeatedly inside start_service's wait loop.
  Result<HttpAnswer> response = http_call("GET", url + "/sim/ping", {}, "", 2s);
  if (!response || response->status != 200) return false;
  json body = json::parse(response->body, nullptr, false);
  return body.is_object() && get_string(body, "service") == "pellix-sim";
}

Result<std::string> reach_service(const SimPaths& paths, const std::string& preferred_url) {
  if (knob_on("PELLIX_SIM_OFFLINE")) {
    return fail("cannot reach Pellix: this machine is offline (PELLIX_SIM_OFFLINE is set)");
  }
  // An address from the environment is only checked, never started, and an empty value counts as
  // unset.
  if (std::optional<std::string> env = env_value("PELLIX_API_URL"); env && !env->empty()) {
    const std::string url = trim_trailing_slashes(*env);
    if (!is_loopback_http(url)) {
      return fail("the stand-in talks only to a service on this machine, and PELLIX_API_URL is " +
                  url);
    }
    if (service_answers(url)) return url;
    return fail("cannot reach the Pellix service at " + url);
  }
  const std::string preferred = trim_trailing_slashes(preferred_url);
  if (!preferred.empty() && !is_loopback_http(preferred)) {
    return fail("the stand-in talks only to a service on this machine, not to " + preferred);
  }
  if (!preferred.empty() && service_answers(preferred)) return preferred;
  std::optional<ServiceFile> own = read_service_file(paths.service_dir);
  // The url != preferred test avoids pinging the same address twice after the preferred one
  // already failed.
  if (own && own->url != preferred && service_answers(own->url)) {
    follow_moved_service(paths, own->url);
    return own->url;
  }
  Result<std::string> started = start_service(paths);
  if (started) follow_moved_service(paths, *started);
  return started;
}

Result<ServiceAnswer> service_post(const std::string& url, std::string_view route, const json& body,
                                   const std::optional<std::string>& token) {
  // The "pellix-sim" agent is what lets the service skip its shaped answers for the tool's own
  // requests.
  std::vector<std::pair<std::string, std::string>> headers = {{"User-Agent", "pellix-sim"}};
  if (token) headers.emplace_back("Authorization", "Bearer " + *token);
  Result<HttpAnswer> response =
      http_call("POST", url + std::string(route), headers, dump_pretty(body), 10s);
  if (!response) return fail("cannot reach the Pellix service at " + url + ": " + response.error());
  ServiceAnswer answer;
  answer.status = response->status;
  answer.text = response->body;
  // Parsed without exceptions; a non-JSON body becomes null, while the raw text stays available in
  // text.
  answer.body = json::parse(response->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

std::string service_refusal(std::string_view what, const ServiceAnswer& answer) {
  std::string reason;
  if (answer.body.is_object()) {
    auto error = answer.body.find("error");
    if (error != answer.body.end() && error->is_object()) {
      // Only a string at error.message is used. For example, 403 with {"error":{"message":"no"}}
      // gives "what: Pellix answered 403: no".
      reason = get_string(*error, "message").value_or("");
    }
  }
  if (reason.empty()) reason = "no reason given";
  std::string sentence =
      std::string(what) + ": Pellix answered " + std::to_string(answer.status) + ": " + reason;
  if (answer.status == 401) sentence += ". Run `pellix login --browser`, then try again";
  return sentence;
}

}  // namespace pellix::sim
