// `agent verify`: drives one agent through a small prompt and confirms the collector delivered
// the run. Progress lines first, then one JSON line with the outcome.

#include <algorithm>
#include <chrono>
#include <thread>

#include "agents.h"
#include "collector_link.h"
#include "records.h"
#include "sim_files.h"
#include "tool.h"

namespace pellix::sim {

namespace {

using namespace std::chrono_literals;

// Prints one compact JSON line holding "ok" and "detail", then merges in the members of `more`
// when it is an object, so a `more` member named "ok" or "detail" would overwrite those. The
// return value is the process exit code: 0 when ok, otherwise 1.
int outcome(bool ok, const std::string& detail, const nlohmann::ordered_json& more = {}) {
  nlohmann::ordered_json line = {{"ok", ok}, {"detail", detail}};
  if (more.is_object()) line.update(more);
  say(dump_compact(line));
  return ok ? 0 : 1;
}

// Shapes random hex into the 8-4-4-4-12 layout. Characters 12 and 16 of the hex are skipped and
// replaced by a fixed "4" and "a", so the hex must be at least 32 characters long. The result is
// 36 characters: 30 random hex digits, the two fixed characters and four dashes.
std::string session_uuid() {
  const std::string hex = random_hex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" +
         hex.substr(17, 3) + "-" + hex.substr(20, 12);
}

// Reads object[key], or object[key][inner] when `inner` is given, through one recursive step. A
// value that is not an object, a missing key, or a value that is not an integer all give 0.
long long number_at(const json& object, const char* key, const char* inner = nullptr) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end()) return 0;
  if (inner != nullptr) return number_at(*found, inner);
  return found->is_number_integer() ? found->get<long long>() : 0;
}

}  // namespace

// Each check below fails with its own sentence and exit code 1, in the order shown. The process
// returns 0 only once the collector's delivered count has grown by the events sent here.
int run_verify(const ToolCall& call, const SimPaths& paths) {
  const std::string harness = call.value("--harness").value_or("");
  const AgentInfo* agent = find_agent(harness);
  // An unknown harness keeps its raw text as the label, so the messages still name what was asked
  // for.
  const std::string label = agent ? std::string(agent->label) : harness;
  std::optional<EnrolmentRecord> record = active_record(paths);
  if (!record) {
    return outcome(false,
                   "this machine is not enrolled; run `" + call.program + " agent enroll` first");
  }
  const std::vector<std::string> harnesses = record_harnesses(record->object);
  // The harness must be known to find_agent and also listed in the enrolment record. That check
  // comes before `agent` is first dereferenced.
  if (agent == nullptr ||
      std::find(harnesses.begin(), harnesses.end(), harness) == harnesses.end()) {
    return outcome(false, label + " is not enrolled on this machine");
  }
  if (agent->connected_app) {
    return outcome(false, label + " is a connected app: it reports the first time you use it");
  }
  std::optional<Detection> found;
  // When several detections name the same agent, the last one wins.
  for (const Detection& detection : detect_agents()) {
    if (detection.agent == agent) found = detection;
  }
  if (!found || !found->installed) {
    return outcome(false, label + " is not installed here: no `" + std::string(agent->program) +
                              "` on PATH, so no prompt was sent");
  }
  // Only an agent found as a command-line program can be sent a prompt.
  if (found->found_via != "cli") {
    return outcome(false, label + " was found as an application; it reports when you use it");
  }

  // A record without a port gives 0, and one without "local_token" gives an empty token, so the
  // probe below fails and the run stops with "not answering".
  const int port = record->object.value("port", 0);
  const std::string token = get_string(record->object, "local_token").value_or("");
  // This probe is taken before any events are sent, so the wait below compares growth against
  // these counters rather than absolute counts.
  Result<json> before = probe_collector(port, token);
  if (!before) {
    return outcome(false, "the collector is not answering on 127.0.0.1:" + std::to_string(port) +
                              ": " + before.error());
  }
  say("Verifying " + label + " on " +
      record->object.value("agent_key", std::string("this machine")) + "...");
  say("Sending one small prompt through " + std::string(agent->program) + " (\"reply OK\")...");
  const std::string uuid = session_uuid();
  constexpr int kEvents = 3;
  Result<json> sent =
      send_events(port, token, {{"harness", harness}, {"session_uuid", uuid}, {"count", kEvents}});
  if (!sent) {
    return outcome(false, "the collector did not take the run's events: " + sent.error());
  }
  say(label + " replied OK; " + std::to_string(kEvents) +
      " events recorded. Waiting for the collector to deliver them...");

  // Both baselines are read with number_at, so a counter missing from the collector's answer
  // counts as 0.
  const long long delivered = number_at(*before, "delivered");
  const long long refused = number_at(*before, "refused", "total");
  const auto limit = std::chrono::milliseconds(knob_number("PELLIX_SIM_VERIFY_WAIT_MS", 15000));
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string last_error;
  // Polls every 50 ms. The deadline is checked only after a probe, so there is always at least one
  // probe after sending, even when the limit is 0. Probes that fail are simply retried.
  while (true) {
    Result<json> now = probe_collector(port, token);
    if (now) {
      // Success needs the delivered count to reach the baseline plus kEvents. For example, a
      // baseline of 10 needs 13 or more.
      if (number_at(*now, "delivered") >= delivered + kEvents) {
        say("Delivered and sealed.");
        return outcome(
            true, "recorded and sealed " + std::to_string(kEvents) + " events from " + label,
            {{"sessionId", "ses_" + uuid.substr(0, 8)}, {"sessionUuid", uuid}, {"seq", kEvents}});
      }
      // Any growth in the refused total ends the wait at once, without waiting for the deadline.
      if (number_at(*now, "refused", "total") > refused) {
        return outcome(false,
                       "Pellix refused the run's events; the collector keeps them for a retry");
      }
      // Only probes that succeed update last_error, so it keeps the collector's most recent
      // reported error.
      last_error = get_string(*now, "last_error").value_or("");
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(50ms);
  }
  return outcome(false, "the run was recorded but not delivered" +
                            (last_error.empty() ? std::string() : ": " + last_error));
}

}  // namespace pellix::sim
