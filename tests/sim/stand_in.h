// A fresh machine for the stand-in tool: a private HOME and KESTO_HOME, a PATH holding only the
// agent programs a test puts there, and no knob from the outside. Runs the tool the way the
// program does and reads the stand-ins' answers the way the page does.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/http_client.h"
#include "sidecar/bounded_child.h"
#include "state/json_file.h"
#include "support/temp_dir.h"

namespace pellix::testing {

namespace fs = std::filesystem;

using Knobs = std::vector<std::pair<std::string, std::string>>;

inline const fs::path kTool = fs::path(PELLIX_BIN_DIR) / "pellix";

// Whether a live (not ended) process holds every mark in its command line.
inline bool process_running(int pid, std::initializer_list<std::string_view> marks) {
  if (pid <= 0) return false;
  std::error_code error;
  if (!fs::exists("/proc/" + std::to_string(pid), error)) return false;
  std::string cmdline;
  try {
    cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  } catch (const std::exception&) {
    return false;
  }
  if (cmdline.empty()) return false;
  for (std::string_view mark : marks) {
    if (cmdline.find(mark) == std::string::npos) return false;
  }
  return true;
}

// Polls until `done` holds or 10 s have passed; answers whether it held.
template <typename Done>
bool eventually(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether the only listening socket on `port` is bound to 127.0.0.1.
inline bool listens_on_loopback_only(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  int loopback = 0, other = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    try {
      text = read_file(table);
    } catch (const std::exception&) {
      continue;
    }
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "0A" || !local.ends_with(wanted)) continue;
      (local == std::string("0100007F") + wanted ? loopback : other) += 1;
    }
  }
  return loopback == 1 && other == 0;
}

class StandIn {
 public:
  StandIn() {
    for (const char* name : kClearedVariables)
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    fs::create_directories(path_dir());
    home_env_ = std::make_unique<ScopedEnv>("HOME", home().string());
    kesto_env_ = std::make_unique<ScopedEnv>("KESTO_HOME", kesto_home().string());
  }

  ~StandIn() { stop_leftovers(); }

  fs::path home() const { return temp_.path(); }
  fs::path kesto_home() const { return temp_ / "kesto-home"; }
  fs::path records_dir() const { return kesto_home() / "agents"; }
  fs::path config_file() const { return home() / ".config" / "pellix" / "config.json"; }
  fs::path service_dir() const { return home() / ".config" / "pellix" / "sim-service"; }
  fs::path path_dir() const { return temp_ / "path"; }

  // Puts an executable agent program on the tool's PATH.
  void install_program(const std::string& name) {
    write_file(path_dir() / name, "#!/bin/sh\nexit 0\n");
    fs::permissions(path_dir() / name, fs::perms::owner_all);
  }

  ChildOutput run(std::vector<std::string> args, const Knobs& knobs = {},
                  const fs::path& tool = kTool) {
    ProcessOptions options;
    options.program = tool;
    options.args = std::move(args);
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    options.extra_env = {{"PATH", path_dir().string()},
                         {"PELLIX_SIM_LOGIN_WAIT_MS", "0"},
                         {"PELLIX_SIM_DELIVERY_MS", "20"}};
    options.extra_env.insert(options.extra_env.end(), knobs.begin(), knobs.end());
    Result<ChildOutput> output = wait_with_limit(options, "pellix", std::chrono::seconds(60));
    if (!output) {
      ADD_FAILURE() << output.error();
      return {};
    }
    return *output;
  }

  // Signs in and checks that it worked.
  void sign_in(const Knobs& knobs = {}) {
    ChildOutput output = run({"login", "--browser"}, knobs);
    ASSERT_EQ(output.code, 0) << output.stderr_text;
  }

  json config() const { return read_json_file(config_file()).value_or(json()); }

  std::vector<fs::path> record_files() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(records_dir(), error)) {
      if (fs::exists(entry.path() / "host.json")) files.push_back(entry.path() / "host.json");
    }
    return files;
  }

  // Every record as written: the parsed host.json of each subfolder of the records folder
  // (null for one that is not a JSON object), in folder-name order.
  std::vector<json> records() const {
    std::vector<fs::path> files = record_files();
    std::sort(files.begin(), files.end());
    std::vector<json> list;
    for (const fs::path& file : files) {
      std::optional<json> value = read_json_file(file);
      list.push_back(value && value->is_object() ? *value : json(nullptr));
    }
    return list;
  }

  // The enrolment in force, as the record format defines it: the one record with a
  // host_enrollment_id and no revoked_at text. Null when there is none or more than one.
  json record_in_force() const {
    json found = nullptr;
    int count = 0;
    for (const json& record : records()) {
      if (!record.is_object() || !record.contains("host_enrollment_id")) continue;
      if (record.contains("revoked_at") && record["revoked_at"].is_string()) continue;
      found = record;
      ++count;
    }
    return count == 1 ? found : json(nullptr);
  }

  // POSTs `body` to a route of the service config.json names, with its token when it has one,
  // the way any client of the service would.
  Result<HttpResponse> service_post(const std::string& route, const json& body) const {
    const json stored = config();
    HttpRequest request;
    request.method = "POST";
    request.url = stored.value("apiUrl", std::string()) + route;
    if (stored.contains("token") && stored["token"].is_string()) {
      request.headers = {{"Authorization", "Bearer " + stored["token"].get<std::string>()}};
    }
    request.body = body.dump();
    request.timeout = std::chrono::seconds(5);
    request.max_body_bytes = 1 << 20;
    return http_send(request);
  }

  // The JSON of a 200 answer to service_post; null for any other answer.
  json service_list(const std::string& route, const json& body) const {
    Result<HttpResponse> answer = service_post(route, body);
    if (!answer || answer->status != 200) return nullptr;
    return json::parse(answer->body, nullptr, false);
  }

  // The collector's /status with the given Authorization header (none when empty).
  Result<HttpResponse> collector_status(int port, const std::string& authorization) const {
    HttpRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/status";
    if (!authorization.empty()) request.headers = {{"Authorization", authorization}};
    request.timeout = std::chrono::milliseconds(1500);
    request.max_body_bytes = 1 << 20;
    return http_send(request);
  }

 private:
  static constexpr const char* kClearedVariables[] = {"PELLIX_API_URL",
                                                      "KESTO_BIN_DIR",
                                                      "PELLIX_SIM_AGENTS",
                                                      "PELLIX_SIM_FAIL",
                                                      "PELLIX_SIM_FAIL_STDERR",
                                                      "PELLIX_SIM_FAIL_STDOUT",
                                                      "PELLIX_SIM_FAIL_CODE",
                                                      "PELLIX_SIM_DELAY",
                                                      "PELLIX_SIM_CHATTY_LINES",
                                                      "PELLIX_SIM_OFFLINE",
                                                      "PELLIX_SIM_SESSION_TTL_S",
                                                      "PELLIX_SIM_DELIVERY",
                                                      "PELLIX_SIM_DELIVERY_ERROR",
                                                      "PELLIX_SIM_SEED_EVENTS",
                                                      "PELLIX_SIM_SEED_AGE_S",
                                                      "PELLIX_SIM_CONNECTED_CALLS",
                                                      "PELLIX_SIM_EXTRA_AGENT",
                                                      "PELLIX_SIM_LOG_BYTES",
                                                      "PELLIX_SIM_POLICY_MODE",
                                                      "PELLIX_SIM_HOOKS_MISSING",
                                                      "PELLIX_SIM_WRAPPER_VERSION",
                                                      "PELLIX_SIM_VERIFY_WAIT_MS",
                                                      "PELLIX_SIM_SERVICE_IDLE_S",
                                                      "PELLIX_SIM_RETRY_MS",
                                                      "PELLIX_SIM_RETRY_LIMIT",
                                                      "PELLIX_SIM_CONNECTED_CLIENT",
                                                      "PELLIX_SIM_DETECT_FACTS",
                                                      "PELLIX_SIM_STATUS_PATCH",
                                                      "PELLIX_SIM_REPORT_PATCH",
                                                      "PELLIX_SIM_RECORD_PATCH",
                                                      "PELLIX_SIM_HOOK_FORM",
                                                      "PELLIX_SIM_EXTRA_RECORD",
                                                      "PELLIX_SIM_LOG_SHAPE",
                                                      "PELLIX_SIM_SERVICE_ANSWERS",
                                                      "PELLIX_SIM_SERVICE_DELAY_MS"};

  // The collectors and the service would leave by themselves once this folder is gone; they
  // are stopped first so that nothing writes into it while it is removed.
  void stop_leftovers() {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(records_dir(), error)) {
      std::optional<json> pid = read_json_file(entry.path() / "kestod.pid");
      if (pid && pid->is_number_integer()) found.emplace_back(pid->get<int>(), "__daemon");
    }
    std::optional<json> service = read_json_file(service_dir() / "service.json");
    if (service && service->is_object() && (*service)["pid"].is_number_integer()) {
      found.emplace_back((*service)["pid"].get<int>(), "__service");
    }
    for (const auto& [pid, mark] : found) {
      if (!process_running(pid, {mark, home().string()})) continue;
      ::kill(pid, SIGTERM);
      if (!eventually([&] { return !process_running(pid, {mark, home().string()}); })) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  TempDir temp_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::unique_ptr<ScopedEnv> home_env_, kesto_env_;
};

// Why the page would not take `text` as a detection report; empty when it would.
inline std::string detection_problem(const std::string& text) {
  json report = json::parse(text, nullptr, false);
  if (!report.is_object()) return "not a JSON object";
  if (!report["enrolled"].is_boolean()) return "enrolled is not a boolean";
  if (!report["harnesses"].is_array()) return "harnesses is not an array";
  for (const json& entry : report["harnesses"]) {
    if (!entry.is_object() || !entry["harness"].is_string() || !entry["label"].is_string() ||
        !entry["installed"].is_boolean() || !entry["enrolled"].is_boolean()) {
      return "an entry lacks harness, label, installed or enrolled";
    }
    for (const char* key : {"path", "version", "coverableWhenAbsent", "unavailableReason"}) {
      if (entry.contains(key) && !entry[key].is_string()) return std::string(key) + " is not text";
    }
    if (entry.contains("foundVia") && entry["foundVia"] != "cli" && entry["foundVia"] != "app") {
      return "foundVia is neither cli nor app";
    }
  }
  return "";
}

// Why a hook presence would be dropped by the page; empty when it is taken.
inline std::string hook_presence_problem(const json& presence) {
  if (!presence.is_object() || !presence["complete"].is_boolean()) return "no boolean complete";
  for (const char* key : {"present", "missing"}) {
    if (!presence[key].is_array()) return std::string(key) + " is not an array";
    for (const json& name : presence[key]) {
      if (!name.is_string()) return std::string(key) + " holds a non-string";
    }
  }
  return "";
}

// The verification report as the page reads it: the last line of standard output that starts
// with "{", an object with a boolean ok and a string detail. Null when there is none.
inline json verification_of(const std::string& stdout_text) {
  std::string last;
  std::size_t start = 0;
  while (start < stdout_text.size()) {
    std::size_t end = stdout_text.find('\n', start);
    if (end == std::string::npos) end = stdout_text.size();
    std::string line = stdout_text.substr(start, end - start);
    if (line.starts_with("{")) last = line;
    start = end + 1;
  }
  json report = json::parse(last, nullptr, false);
  if (!report.is_object() || !report["ok"].is_boolean() || !report["detail"].is_string()) {
    return nullptr;
  }
  return report;
}

}  // namespace pellix::testing
