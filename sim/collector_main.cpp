#include "collector_main.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "agents.h"
#include "detached.h"
#include "sim_env.h"
#include "sim_files.h"
#include "sim_version.h"

namespace pellix::sim {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The three outcomes a delivery turn can have. Accept and Refuse empty the spool; Fail leaves the
// events spooled.
enum class Delivery { Accept, Refuse, Fail };

// An agent that PELLIX_SIM_EXTRA_AGENT adds to /status without it sending any events.
struct ExtraAgent {
  std::string runtime, key, label;
};

// Every knob the collector reads, read once when the Collector is built and constant afterwards.
struct Settings {
  Delivery delivery = Delivery::Accept;
  bool accept_after_refusal = false;  // refuses the first delivery only
  bool fail_after_accept = false;     // accepts the first delivery, then fails
  bool accept_after_failure = false;  // fails the first delivery only
  std::chrono::milliseconds delivery_every{2000};
  std::chrono::milliseconds retry_every{15min};
  long long retry_limit = 3;
  std::string delivery_error;
  long long seed_events = 0;
  std::chrono::seconds seed_age{0};
  long long connected_calls = -1;  // -1: Claude Desktop has made no call
  long long connected_refused = 0;
  std::string connected_client = "claude-ai";
  std::vector<ExtraAgent> extra_agents;
  long long log_bytes = 0;
  std::vector<std::string> log_shapes;
  json status_patch;  // null: none
};

// Any PELLIX_SIM_DELIVERY value other than the five named modes, unset included, leaves deliveries
// accepted. The -once and ok-then-fail modes keep a base outcome plus a flag that
// delivery_now_locked consults.
Settings read_settings(const std::string& api_url) {
  Settings settings;
  const std::string mode = knob("PELLIX_SIM_DELIVERY").value_or("ok");
  if (mode == "refuse") settings.delivery = Delivery::Refuse;
  if (mode == "refuse-once") {
    settings.delivery = Delivery::Refuse;
    settings.accept_after_refusal = true;
  }
  if (mode == "fail") settings.delivery = Delivery::Fail;
  if (mode == "ok-then-fail") {
    settings.delivery = Delivery::Fail;
    settings.fail_after_accept = true;
  }
  if (mode == "fail-once") {
    settings.delivery = Delivery::Fail;
    settings.accept_after_failure = true;
  }
  settings.delivery_every = std::chrono::milliseconds(knob_number("PELLIX_SIM_DELIVERY_MS", 2000));
  settings.retry_every = std::chrono::milliseconds(knob_number("PELLIX_SIM_RETRY_MS", 900000));
  settings.retry_limit = knob_number("PELLIX_SIM_RETRY_LIMIT", 3);
  settings.connected_client = knob("PELLIX_SIM_CONNECTED_CLIENT").value_or("claude-ai");
  if (std::optional<std::string> shapes = knob("PELLIX_SIM_LOG_SHAPE")) {
    settings.log_shapes = split_list(*shapes, ',');
  }
  if (std::optional<std::string> patch = knob("PELLIX_SIM_STATUS_PATCH")) {
    settings.status_patch = json::parse(*patch, nullptr, false);
    // A patch that is not valid JSON, or not an object, is dropped.
    if (!settings.status_patch.is_object()) settings.status_patch = nullptr;
  }
  // The default error text names the record's api_url, or "the service" when the record has none.
  settings.delivery_error = knob("PELLIX_SIM_DELIVERY_ERROR")
                                .value_or("POST " + api_url +
                                          "/v1/ingest answered 503: {\"error\":{\"code\":"
                                          "\"unavailable\",\"message\":\"ingest is paused for "
                                          "maintenance\"}}");
  settings.seed_events = knob_number("PELLIX_SIM_SEED_EVENTS", 0);
  settings.seed_age = std::chrono::seconds(knob_number("PELLIX_SIM_SEED_AGE_S", 0));
  // Written as calls/refused, for example "5/2"; a lone number sets the calls with none refused. A
  // number that does not parse sets the calls back to -1, meaning no calls.
  if (std::optional<std::string> calls = knob("PELLIX_SIM_CONNECTED_CALLS")) {
    std::vector<std::string> parts = split_list(*calls, '/');
    try {
      if (!parts.empty()) settings.connected_calls = std::stoll(parts[0]);
      if (parts.size() > 1) settings.connected_refused = std::stoll(parts[1]);
    } catch (const std::exception&) {
      settings.connected_calls = -1;
    }
  }
  if (std::optional<std::string> extras = knob("PELLIX_SIM_EXTRA_AGENT")) {
    // "[runtime/]key[:Label]", comma separated; the runtime defaults to the key.
    for (const std::string& extra : split_list(*extras, ',')) {
      const std::size_t colon = extra.find(':');
      // The colon is found before the slash, so "a:b/c" gives key and runtime a with label b/c,
      // while "rt/k" gives runtime rt, key k and label k.
      std::string name = extra.substr(0, colon);
      ExtraAgent agent;
      const std::size_t slash = name.find('/');
      agent.key = slash == std::string::npos ? name : name.substr(slash + 1);
      agent.runtime = slash == std::string::npos ? name : name.substr(0, slash);
      agent.label = colon == std::string::npos ? agent.key : extra.substr(colon + 1);
      settings.extra_agents.push_back(std::move(agent));
    }
  }
  settings.log_bytes = knob_number("PELLIX_SIM_LOG_BYTES", 0);
  return settings;
}

struct SeenAgent {
  std::string runtime, key, label, last_seen_at;
};

// Holds one collector's state: the record as last read, its fixed port and token, the settings and
// the event counters. Both the HTTP handlers and the main loop reach it, and mutex_ guards record_
// and every counter.
class Collector {
 public:
  // The log sits two folders above the record folder, so every record under that parent shares one
  // kestod.log. A record without a token leaves token_ empty, and authorized() then refuses every
  // request. A record without a port leaves port_ at 0, and run_collector exits.
  Collector(fs::path record_dir, json record)
      : record_dir_(std::move(record_dir)),
        log_file_(record_dir_.parent_path().parent_path() / "kestod.log"),
        record_(std::move(record)),
        token_(get_string(record_, "local_token").value_or("")),
        port_(record_.value("port", 0)),
        settings_(read_settings(get_string(record_, "api_url").value_or("the service"))),
        started_(std::chrono::steady_clock::now()),
        started_at_(now_text()) {}

  int port() const { return port_; }

  bool log_shaped(std::string_view shape) const {
    return std::find(settings_.log_shapes.begin(), settings_.log_shapes.end(), shape) !=
           settings_.log_shapes.end();
  }

  // Takes no lock, so it may be called with mutex_ held; each line carries a timestamp, this
  // process's pid and the level.
  void log(std::string_view level, std::string_view message) {
    const std::string line = now_text() + " kestod[" + std::to_string(::getpid()) + "] " +
                             std::string(level) + " " + std::string(message);
    // A log whose last line has no line feed is written separator first, so it never ends in one.
    if (log_shaped("no-final-newline")) {
      append_text(log_file_, "\n" + line);
    } else if (log_shaped("crlf")) {
      // Ends each line with a carriage return before the line feed.
      append_text(log_file_, line + "\r\n");
    } else {
      append_line(log_file_, line);
    }
  }

  // The start lines of PELLIX_SIM_LOG_SHAPE: Windows line ends, bytes that are not UTF-8.
  void shape_log() {
    if (log_shaped("invalid-utf8")) {
      // The escapes put bytes that are not valid UTF-8 into the log.
      log("WARN", "agent sent a label that is not UTF-8: \xff\xfe\xc3(");
    }
  }

  // Grows the log with quiet lines until it holds at least PELLIX_SIM_LOG_BYTES.
  void pad_log() {
    std::error_code error;
    // A missing log counts as empty.
    auto size = static_cast<long long>(fs::file_size(log_file_, error));
    if (error) size = 0;
    if (size >= settings_.log_bytes) return;
    const int fd = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Every padding line carries the start time, not the time it was written.
    const std::string prefix = started_at_ + " kestod[" + std::to_string(::getpid()) + "] DEBUG ";
    std::string chunk;
    // The size grows as lines are built, and the chunk is written once it passes 1 MiB or the
    // target is reached. The log therefore ends on the first whole line that reaches
    // PELLIX_SIM_LOG_BYTES. With a target of 0 the method returns before opening anything.
    for (long long line = 1; size < settings_.log_bytes; ++line) {
      std::string text =
          prefix + "heartbeat " + std::to_string(line) + ": spool empty, nothing to send\n";
      size += static_cast<long long>(text.size());
      chunk += text;
      if (chunk.size() > (1 << 20) || size >= settings_.log_bytes) {
        if (::write(fd, chunk.data(), chunk.size()) < 0) break;
        chunk.clear();
      }
    }
    ::close(fd);
  }

  void seed() {
    // Each harness in the record, except a connected app, is noted as seen seed_age ago and adds
    // seed_events to both the spool and the received count. For example, two harnesses with 10
    // seeded events give a spool of 20.
    if (settings_.seed_events <= 0) return;
    const std::string seen = iso_time(Clock::now() - settings_.seed_age);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& harness : harnesses_locked()) {
      const AgentInfo* agent = find_agent(harness);
      if (agent && agent->connected_app) continue;
      note_agent_locked(harness, harness, agent ? std::string(agent->label) : harness, seen);
      spool_ += settings_.seed_events;
      received_ += settings_.seed_events;
    }
  }

  void routes(httplib::Server& server) {
    server.Get("/status", [this](const httplib::Request& request, httplib::Response& response) {
      // Both routes answer 401 unless the bearer token matches. The handlers run on the server
      // thread and take mutex_ inside status() or receive().
      if (!authorized(request, response)) return;
      response.set_content(dump_pretty(status()), "application/json");
    });
    server.Post("/events", [this](const httplib::Request& request, httplib::Response& response) {
      if (!authorized(request, response)) return;
      receive(request, response);
    });
  }

  // One turn of the main loop: answers why the collector must stop, or nothing.
  std::optional<std::string> reason_to_stop() {
    // Checks run in this order: record missing, record not an object, revoked, port or token
    // changed, pid file naming another process. A missing pid file alone is no reason to stop.
    std::optional<json> now = read_json_file(record_dir_ / "host.json");
    if (!now) return "the enrolment record is gone";
    if (!now->is_object()) return "the enrolment record is damaged";
    if (now->contains("revoked_at") && (*now)["revoked_at"].is_string()) {
      return "the enrolment was revoked";
    }
    if (now->value("port", 0) != port_ || get_string(*now, "local_token") != token_) {
      return "the enrolment record moved to another port or token";
    }
    std::optional<int> pid = read_pid_file(record_dir_ / "kestod.pid");
    if (pid && *pid != static_cast<int>(::getpid())) return "another collector took over";
    std::lock_guard<std::mutex> lock(mutex_);
    // The fresh record replaces the held one, so a changed harness list takes effect on the next
    // delivery turn.
    record_ = std::move(*now);
    return std::nullopt;
  }

  void deliver_if_due() {
    const auto now = std::chrono::steady_clock::now();
    // last_delivery_ starts at construction, so the first delivery comes one full interval after
    // start. Only the main loop reads and writes it, outside the lock.
    if (now - last_delivery_ < settings_.delivery_every) return;
    last_delivery_ = now;
    std::lock_guard<std::mutex> lock(mutex_);
    // The connected-app call and the retry run on every due turn, even when nothing is spooled.
    serve_connected_call_locked();
    retry_refused_locked();
    if (spool_ == 0) return;
    const std::string at = now_text();
    switch (delivery_now_locked()) {
      case Delivery::Accept:
        delivered_ += spool_;
        last_ingest_at_ = at;
        log("INFO", "delivered " + std::to_string(spool_) + " events");
        spool_ = 0;
        accepted_once_ = true;
        break;
      case Delivery::Refuse:
        refused_total_ += spool_;
        retryable_ += spool_;
        // A fresh refusal adds the spool to the held events and restarts the retry count for all
        // of them.
        retries_ = 0;
        last_refused_at_ = at;
        schedule_retry_locked();
        log("WARN", "Pellix refused " + std::to_string(spool_) +
                        " events: the policy bundle on this machine is out of date");
        spool_ = 0;
        refused_once_ = true;
        break;
      case Delivery::Fail:
        // Only the first failure is logged while last_error_ is set. The spool stays, so the same
        // events are tried again on the next turn.
        if (!last_error_) log("ERROR", "delivery failed: " + settings_.delivery_error);
        last_error_ = settings_.delivery_error;
        failed_once_ = true;
        break;
    }
  }

 private:
  bool authorized(const httplib::Request& request, httplib::Response& response) {
    // An empty token refuses every request, even one that sends "Bearer " with nothing after it.
    if (!token_.empty() && request.get_header_value("Authorization") == "Bearer " + token_) {
      return true;
    }
    response.status = 401;
    response.set_content("{\"error\":\"unauthorized\"}", "application/json");
    return false;
  }

  // Non-string entries in the record's harness list are skipped; a missing or non-array list gives
  // none.
  std::vector<std::string> harnesses_locked() const {
    std::vector<std::string> list;
    auto found = record_.find("harnesses");
    if (found == record_.end() || !found->is_array()) return list;
    for (const json& entry : *found) {
      if (entry.is_string()) list.push_back(entry.get<std::string>());
    }
    return list;
  }

  // What this delivery does, after the modes that change once something happened.
  Delivery delivery_now_locked() const {
    // Example: with refuse-once the first turn refuses and sets refused_once_, so every later
    // turn, and every retry, is accepted. With ok-then-fail the first turn accepts and every later
    // one fails.
    if (settings_.accept_after_refusal && refused_once_) return Delivery::Accept;
    if (settings_.accept_after_failure && failed_once_) return Delivery::Accept;
    if (settings_.fail_after_accept && !accepted_once_) return Delivery::Accept;
    return settings_.delivery;
  }

  // The next retry of the held refused events, or none once the retries are used up.
  void schedule_retry_locked() {
    // Example with the defaults, a limit of 3 and 15 minutes: events refused at t are retried at
    // t+15, t+30 and t+45 min. If the third retry is refused too, they leave retryable_ while
    // refused_total_ keeps them. A limit of 0 gives up at the first refusal.
    if (retries_ >= settings_.retry_limit) {
      if (retryable_ > 0) {
        log("WARN", "gave up on " + std::to_string(retryable_) + " refused events after " +
                        std::to_string(retries_) + " retries");
      }
      retryable_ = 0;
      next_retry_at_.reset();
      return;
    }
    next_retry_ = std::chrono::steady_clock::now() + settings_.retry_every;
    next_retry_at_ = iso_time(Clock::now() + settings_.retry_every);
  }

  // Refused events are sent again on their own when their retry is due: accepted once the
  // service takes events again, refused again otherwise.
  void retry_refused_locked() {
    // next_retry_at_ doubles as the flag that a retry is scheduled, while next_retry_ on the
    // steady clock decides when it is due.
    if (retryable_ == 0 || !next_retry_at_ || std::chrono::steady_clock::now() < next_retry_) {
      return;
    }
    ++retries_;
    if (delivery_now_locked() == Delivery::Accept) {
      // Sent at last, they are no longer held.
      delivered_ += retryable_;
      // Accepted retries leave the refused total, so refused_total_ counts only events that never
      // got through.
      refused_total_ -= retryable_;
      last_ingest_at_ = now_text();
      log("INFO", "retried " + std::to_string(retryable_) + " refused events: accepted");
      retryable_ = 0;
      next_retry_at_.reset();
      return;
    }
    last_refused_at_ = now_text();
    log("WARN", "retried " + std::to_string(retryable_) + " refused events: refused again");
    schedule_retry_locked();
  }

  // Claude Desktop's calls through the gateway come one per delivery turn until the knob's
  // count is reached; the last ones are refused by its mandate.
  void serve_connected_call_locked() {
    const std::vector<std::string> harnesses = harnesses_locked();
    if (std::find(harnesses.begin(), harnesses.end(), "claude-desktop") == harnesses.end()) return;
    // connected_calls defaults to -1, so without the knob no call is ever served. Example with
    // "5/2": turns one to five each add a call, and calls four and five are refused because they
    // exceed 5 - 2. After the fifth call the counts stay where they are.
    if (connected_calls_ >= settings_.connected_calls) return;
    ++connected_calls_;
    if (connected_calls_ > settings_.connected_calls - settings_.connected_refused) {
      ++connected_refused_;
    }
    connected_seen_at_ = now_text();
  }

  void note_agent_locked(const std::string& runtime, const std::string& key,
                         const std::string& label, const std::string& seen) {
    // Agents are matched on runtime and key. A repeat only moves last_seen_at and keeps the label
    // given first.
    for (SeenAgent& agent : agents_) {
      if (agent.runtime == runtime && agent.key == key) {
        agent.last_seen_at = seen;
        return;
      }
    }
    agents_.push_back({runtime, key, label, seen});
  }

  void receive(const httplib::Request& request, httplib::Response& response) {
    json body = json::parse(request.body, nullptr, false);
    std::optional<std::string> harness =
        body.is_object() ? get_string(body, "harness") : std::nullopt;
    if (!harness) {
      response.status = 400;
      response.set_content("{\"error\":\"harness is missing\"}", "application/json");
      return;
    }
    // A missing or non-integer count means one event. Other counts are clamped to 1..1000, so 0
    // counts as 1 and 5000 as 1000.
    long long count = 1;
    if (auto n = body.find("count"); n != body.end() && n->is_number_integer()) {
      count = std::clamp<long long>(n->get<long long>(), 1, 1000);
    }
    const AgentInfo* agent = find_agent(*harness);
    std::lock_guard<std::mutex> lock(mutex_);
    note_agent_locked(*harness, *harness, agent ? std::string(agent->label) : *harness, now_text());
    spool_ += count;
    received_ += count;
    log("INFO", "recorded " + std::to_string(count) + " events from " + *harness + " (session " +
                    get_string(body, "session_uuid").value_or("unknown") + ")");
    // seq is the running total received since start, seeded events included.
    json answer = {{"accepted", count}, {"seq", received_}, {"spool_depth", spool_}};
    response.set_content(dump_pretty(answer), "application/json");
  }

  json status() {
    std::lock_guard<std::mutex> lock(mutex_);
    json answer = json::object();
    answer["version"] = std::string(kToolVersion);
    answer["pid"] = static_cast<int>(::getpid());
    answer["port"] = port_;
    if (auto id = record_.find("host_enrollment_id"); id != record_.end()) {
      answer["host_enrollment_id"] = *id;
    }
    answer["started_at"] = started_at_;
    answer["uptime_s"] = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    answer["spool_depth"] = spool_;
    answer["delivered"] = delivered_;
    if (last_ingest_at_) answer["last_ingest_at"] = *last_ingest_at_;
    if (last_refused_at_) answer["last_refused_at"] = *last_refused_at_;
    if (last_error_) answer["last_error"] = *last_error_;
    answer["refused"] = {{"total", refused_total_},
                         {"retryable", retryable_},
                         {"next_retry_at", next_retry_at_ ? json(*next_retry_at_) : json(nullptr)}};
    json agents = json::array();
    for (const SeenAgent& agent : agents_) {
      agents.push_back({{"runtime", agent.runtime},
                        {"key", agent.key},
                        {"label", agent.label},
                        {"last_seen_at", agent.last_seen_at}});
    }
    // Extra agents are always listed, as seen at the collector's start, after the agents that
    // really reported. A key that also arrives through events therefore appears twice.
    for (const ExtraAgent& extra : settings_.extra_agents) {
      agents.push_back({{"runtime", extra.runtime},
                        {"key", extra.key},
                        {"label", extra.label},
                        {"last_seen_at", started_at_}});
    }
    answer["agents"] = std::move(agents);
    json connected = json::array();
    // Connected-app use appears only once at least one call has been served.
    if (connected_calls_ > 0) {
      connected.push_back({{"client", settings_.connected_client},
                           {"calls", connected_calls_},
                           {"refused", connected_refused_},
                           {"last_seen_at", connected_seen_at_}});
    }
    answer["connected"] = std::move(connected);
    // The patch is applied last, so it can override any field computed above.
    if (settings_.status_patch.is_object()) apply_patch(answer, settings_.status_patch);
    return answer;
  }

  const fs::path record_dir_;
  const fs::path log_file_;
  // Guards record_ and every counter below, which the server thread and the main loop share.
  std::mutex mutex_;
  json record_;
  const std::string token_;
  const int port_;
  const Settings settings_;
  const std::chrono::steady_clock::time_point started_;
  const std::string started_at_;
  std::chrono::steady_clock::time_point last_delivery_ = std::chrono::steady_clock::now();

  long long spool_ = 0, received_ = 0, delivered_ = 0;
  long long refused_total_ = 0, retryable_ = 0, retries_ = 0;
  // Meaningful only while next_retry_at_ holds a value.
  std::chrono::steady_clock::time_point next_retry_;
  bool refused_once_ = false, failed_once_ = false, accepted_once_ = false;
  long long connected_calls_ = 0, connected_refused_ = 0;
  std::string connected_seen_at_;
  // These stay unset until the first ingest, refusal or failure. next_retry_at_ holds the
  // wall-clock text of the scheduled retry.
  std::optional<std::string> last_ingest_at_, last_refused_at_, last_error_, next_retry_at_;
  std::vector<SeenAgent> agents_;
};

}  // namespace

// Answers 1 when the record cannot be read, lacks a port or token, cannot bind its port within 5
// s, or cannot write its pid file; it answers 0 after a normal stop. SIGPIPE is ignored so that a
// write to a closed client connection gives an error instead of ending the process.
int run_collector(const fs::path& record_dir) {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // Blocked before any thread starts, so only the wait below receives them.
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::optional<json> record = read_json_file(record_dir / "host.json");
  if (!record || !record->is_object()) return 1;
  Collector collector(record_dir, *record);
  if (collector.port() <= 0 || !get_string(*record, "local_token")) {
    collector.log("ERROR", "the enrolment record has no port or local token");
    return 1;
  }
  // Padding and shaping happen before binding. A record without a port or token has already
  // returned by this point, with the error logged.
  collector.pad_log();
  collector.shape_log();

  httplib::Server server;
  collector.routes(server);
  // The previous collector of this record may still be letting go of the port.
  const bool bound =
      wait_until(5s, [&] { return server.bind_to_port("127.0.0.1", collector.port()); });
  if (!bound) {
    collector.log("ERROR", "cannot listen on 127.0.0.1:" + std::to_string(collector.port()));
    return 1;
  }
  // The pid file is written only once the port is held, so running_collector never finds a pid for
  // a collector that could not bind.
  collector.seed();
  const int pid = static_cast<int>(::getpid());
  if (!write_json_file(record_dir / "kestod.pid", pid)) {
    collector.log("ERROR", "cannot write " + (record_dir / "kestod.pid").string());
    return 1;
  }
  collector.log("INFO", "listening on 127.0.0.1:" + std::to_string(collector.port()));

  std::thread serving([&server] { server.listen_after_bind(); });
  std::string reason = "stopped";
  const timespec tick{0, 200 * 1000 * 1000};
  while (true) {
    // sigtimedwait answers a signal number above zero for a stop signal and -1 when the 200 ms
    // tick runs out. Each loop turn therefore lasts about 200 ms plus the record check and the
    // delivery.
    if (::sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
    if (std::optional<std::string> why = collector.reason_to_stop()) {
      reason = *why;
      break;
    }
    collector.deliver_if_due();
  }
  // Stopping the server lets listen_after_bind return, so the serving thread can be joined before
  // the collector and server go out of scope.
  server.stop();
  serving.join();
  std::error_code error;
  // The pid file is removed only while it still holds this pid, so a successor's file survives.
  if (read_pid_file(record_dir / "kestod.pid") == pid) fs::remove(record_dir / "kestod.pid", error);
  collector.log("INFO", "exiting: " + reason);
  return 0;
}

}  // namespace pellix::sim
