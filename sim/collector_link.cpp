/*
 * Lets the tool reach the collector of one enrolment record over loopback HTTP and manage its
 * process. Every request goes through collector_call, which adds the record's bearer token and
 * turns transport errors, non-2xx statuses and non-JSON bodies into failures. The running
 * collector is known from kestod.pid in the record folder. start_collector stops any such process,
 * launches a detached one and polls /status until a new pid answers.
 */
#include "collector_link.h"

#include <chrono>

#include "detached.h"
#include "sim_env.h"
#include "sim_files.h"
#include "sim_http.h"

namespace pellix::sim {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each request gives up after 1.5 s, so a silent port never stalls a caller for long; the host is
// always 127.0.0.1.
Result<json> collector_call(const std::string& method, int port, const std::string& route,
                            const std::string& token, const std::string& body) {
  Result<HttpAnswer> response =
      http_call(method, "http://127.0.0.1:" + std::to_string(port) + route,
                {{"Authorization", "Bearer " + token}}, body, 1500ms);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("the collector answered " + std::to_string(response->status));
  }
  json value = json::parse(response->body, nullptr, false);
  if (value.is_discarded()) return fail("the collector answered something that is not JSON");
  return value;
}

}  // namespace

Result<json> probe_collector(int port, const std::string& token) {
  return collector_call("GET", port, "/status", token, "");
}

Result<json> send_events(int port, const std::string& token, const json& events) {
  return collector_call("POST", port, "/events", token, dump_pretty(events));
}

std::optional<int> running_collector(const fs::path& record_dir) {
  std::optional<int> pid = read_pid_file(record_dir / "kestod.pid");
  // A pid file alone is not enough: the process must also match the daemon arguments for this
  // folder. A pid that now belongs to some other process therefore counts as no collector.
  if (!pid || !process_matches(*pid, {"__daemon", record_dir.string()})) return std::nullopt;
  return pid;
}

bool stop_collector(const fs::path& record_dir) {
  std::optional<int> pid = running_collector(record_dir);
  if (!pid) return true;
  // The predicate tells stop_process that the same collector is still there. It turns false once
  // the pid file is gone or leads to a different process.
  return stop_process(*pid, 5s, [&] { return running_collector(record_dir) == pid; });
}

fs::path collector_program() {
  const fs::path copy = tool_bin_dir() / "pellix";
  if (is_executable_file(copy)) return copy;
  // If the running executable cannot be found, the copy's path is answered even though it is not
  // executable.
  return current_executable().value_or(copy);
}

std::string collector_command(const fs::path& program, const fs::path& record_dir) {
  // Both paths are shell-quoted, so spaces in them keep each one a single word of the command
  // line.
  return shell_quote(program.string()) + " __daemon " + shell_quote(record_dir.string());
}

Result<int> start_collector(const fs::path& program, const fs::path& record_dir,
                            const json& record) {
  const std::optional<int> old = running_collector(record_dir);
  if (old && !stop_collector(record_dir)) {
    return fail("cannot stop the running collector (pid " + std::to_string(*old) + ")");
  }
  auto port = record.find("port");
  std::optional<std::string> token = get_string(record, "local_token");
  if (port == record.end() || !port->is_number_integer() || !token) {
    return fail("the enrolment record has no port or local token");
  }
  Status started = start_detached(program, {"__daemon", record_dir.string()});
  if (!started) return fail(started.error());
  int pid = 0;
  const bool up = wait_until(10s, [&] {
    Result<json> status = probe_collector(port->get<int>(), *token);
    if (!status || !status->is_object()) return false;
    auto answered = status->find("pid");
    if (answered == status->end() || !answered->is_number_integer()) return false;
    pid = answered->get<int>();
    // When an old collector existed, an answer carrying its pid does not count, so the wait ends
    // only once the new process serves the port. Polling gives up after 10 s.
    return !old || pid != *old;
  });
  if (!up) {
    return fail("the collector did not answer on 127.0.0.1:" + std::to_string(port->get<int>()) +
                " within 10s; see kestod.log");
  }
  return pid;
}

}  // namespace pellix::sim
