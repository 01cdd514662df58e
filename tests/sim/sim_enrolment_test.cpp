// Enrolling with the stand-in tool: the record the program reads, the collector it starts, the
// reports about it, and taking it all off again.

#include <gtest/gtest.h>

#include "sim/stand_in.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::Knobs;
using testing::StandIn;

// Fixture around StandIn, which provides a home, runs the tool with knobs (environment settings
// for the run) and reads records and collector status back.
class SimEnrolment : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PELLIX_STAND_INS
    // Skipping in SetUp skips every test of this fixture in builds without PELLIX_STAND_INS.
    GTEST_SKIP() << "this build copies the real tools instead of building the stand-ins";
#endif
  }

  // Signs in and enrols the agents, which the knob makes present.
  void enrol(const std::string& harnesses, Knobs knobs = {}) {
    world_.sign_in();
    // The harness list goes both into PELLIX_SIM_AGENTS and after --harness, so the agents
    // enrolled are also present.
    knobs.emplace_back("PELLIX_SIM_AGENTS", harnesses);
    ChildOutput output = world_.run({"agent", "enroll", "--harness", harnesses}, knobs);
    // A failed enrol stops the test with both streams shown.
    ASSERT_EQ(output.code, 0) << output.stdout_text << output.stderr_text;
    // Kept for tests that check what enrol printed.
    enrol_output_ = output;
  }

  json active_record() {
    return world_.record_in_force();
  }

  int collector_pid() {
    std::optional<json> status = status_of(active_record());
    // Gives -1 when no record is in force or the collector does not answer 200. Callers assert
    // that a real pid is above zero.
    return status ? (*status)["pid"].get<int>() : -1;
  }

  std::optional<json> status_of(const json& record) {
    // A null record, as when none is in force, gives no status instead of failing on get.
    if (!record.is_object()) return std::nullopt;
    Result<HttpResponse> answer = world_.collector_status(
        record["port"].get<int>(), "Bearer " + record["local_token"].get<std::string>());
    if (!answer || answer->status != 200) return std::nullopt;
    // With exceptions off, a malformed body becomes a discarded value rather than throwing.
    return json::parse(answer->body, nullptr, false);
  }

  std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each LF, and a trailing LF adds no empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  StandIn world_;
  ChildOutput enrol_output_;
};

TEST_F(SimEnrolment, EnrolWritesOneRecordInForceWithEveryMember) {
  enrol("codex,claude-code");
  const json record = active_record();
  ASSERT_TRUE(record.is_object());
  // Enrolling two agents still writes a single record file.
  EXPECT_EQ(world_.record_files().size(), 1u);
  EXPECT_EQ(record["harnesses"], json({"codex", "claude-code"}));
  EXPECT_EQ(record["org_slug"], "acme");
  EXPECT_EQ(record["workspace_slug"], "platform");
  EXPECT_EQ(record["host_status"], "active");
  EXPECT_EQ(record["wrapper_version"], "2.1.5");
  EXPECT_EQ(record["codex_version"], "0.0.0-sim");
  EXPECT_TRUE(record["port"].is_number_integer() && record["port"].get<int>() > 0);
  ASSERT_TRUE(record["local_token"].is_string());
  // Each listed key must hold a string, and a failure names the key.
  for (const char* key :
       {"host_enrollment_id", "agent_key", "organization_id", "workspace_id", "api_url", "hostname",
        "os_user", "platform", "enrolled_at", "expires_at", "bundle_fetched_at",
        "device_key_fingerprint", "hook_command", "daemon_command"}) {
    EXPECT_TRUE(record[key].is_string()) << key;
  }
  EXPECT_EQ(record["bundle"]["mode"], "observe");
  EXPECT_TRUE(record["bundle"]["version"].is_number());
  EXPECT_TRUE(record["bundle"]["expires_at"].is_string());
  // The hooks and the collector run the tools beside the program when KESTO_BIN_DIR is unset.
  EXPECT_NE(record["hook_command"].get<std::string>().find(testing::kTool.string()),
            std::string::npos);
  // The local token must appear in neither stream of the enrol output.
  const std::string token = record["local_token"].get<std::string>();
  EXPECT_EQ(enrol_output_.stdout_text.find(token), std::string::npos);
  EXPECT_EQ(enrol_output_.stderr_text.find(token), std::string::npos);
}

TEST_F(SimEnrolment, EnrolPointsHooksAndCollectorAtKestoBinDir) {
  const fs::path copies = world_.home() / "copies";
  fs::create_directories(copies);
  // A copy of the tool in its own folder, named by KESTO_BIN_DIR for the enrol run.
  fs::copy_file(testing::kTool, copies / "pellix");
  enrol("codex", {{"KESTO_BIN_DIR", copies.string()}});
  const json record = active_record();
  ASSERT_TRUE(record.is_object());
  const std::string copy = (copies / "pellix").string();
  // Both commands start with the copy's path in single quotes.
  EXPECT_TRUE(record["hook_command"].get<std::string>().starts_with("'" + copy + "'"));
  EXPECT_TRUE(record["daemon_command"].get<std::string>().starts_with("'" + copy + "'"));
  // The collector process is the copy run with __daemon.
  EXPECT_TRUE(testing::process_running(collector_pid(), {copy, "__daemon"}));
}

TEST_F(SimEnrolment, CollectorAnswersOnlyWithTheRecordsTokenAndOnlyOnLoopback) {
  enrol("codex");
  const json record = active_record();
  ASSERT_TRUE(record.is_object());
  const int port = record["port"].get<int>();
  const std::string token = record["local_token"].get<std::string>();
  // The collector must not listen beyond loopback.
  EXPECT_TRUE(testing::listens_on_loopback_only(port));

  Result<HttpResponse> good = world_.collector_status(port, "Bearer " + token);
  ASSERT_TRUE(good.ok()) << good.error();
  ASSERT_EQ(good->status, 200);
  const json status = json::parse(good->body);
  EXPECT_TRUE(status["uptime_s"].is_number_integer());
  EXPECT_EQ(status["spool_depth"], 0);
  EXPECT_TRUE(status["agents"].is_array());
  EXPECT_TRUE(status["connected"].is_array());
  // A fresh collector reports no refused events and no retry time.
  EXPECT_EQ(status["refused"], json({{"total", 0}, {"retryable", 0}, {"next_retry_at", nullptr}}));
  // The status body never repeats the token.
  EXPECT_EQ(good->body.find(token), std::string::npos);

  // Four bad headers: none, the token with one extra character, the bare token without Bearer, and
  // Bearer with nothing after it. Each must get 401.
  for (const std::string& header :
       {std::string(), "Bearer " + token + "x", token, std::string("Bearer ")}) {
    SCOPED_TRACE(header.empty() ? "no header" : "a wrong header");
    Result<HttpResponse> refused = world_.collector_status(port, header);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused->status, 401);
  }
}

TEST_F(SimEnrolment, EnrollingAgainReappliesInPlaceWithANewCollector) {
  enrol("codex");
  const json before = active_record();
  const int old_pid = collector_pid();
  // A live collector is needed to tell the old pid from the new one.
  ASSERT_GT(old_pid, 0);

  // Enrolling again in the same place with a newer wrapper version, and no --harness, must keep
  // the enrolment's identity.
  ChildOutput again = world_.run({"agent", "enroll"}, {{"PELLIX_SIM_AGENTS", "codex"},
                                                       {"PELLIX_SIM_WRAPPER_VERSION", "2.1.6"}});
  ASSERT_EQ(again.code, 0) << again.stderr_text;
  const json after = active_record();
  ASSERT_EQ(world_.record_files().size(), 1u);
  for (const char* key :
       {"host_enrollment_id", "port", "local_token", "enrolled_at", "harnesses"}) {
    EXPECT_TRUE(after[key] == before[key]) << key;  // values unprinted: one is the local token
  }
  EXPECT_EQ(after["wrapper_version"], "2.1.6");
  const int new_pid = collector_pid();
  EXPECT_GT(new_pid, 0);
  EXPECT_NE(new_pid, old_pid);
  // The old collector is gone once the new one runs.
  EXPECT_FALSE(testing::process_running(old_pid, {"__daemon"}));

  // Another workspace is a reassignment, not a re-apply.
  ChildOutput elsewhere =
      world_.run({"agent", "enroll", "--workspace", "research"}, {{"PELLIX_SIM_AGENTS", "codex"}});
  // A different workspace fails with a hint to agent reassign and leaves the record as it was.
  EXPECT_EQ(elsewhere.code, 1);
  EXPECT_NE(elsewhere.stderr_text.find("agent reassign"), std::string::npos);
  EXPECT_TRUE(active_record() == after);
}

TEST_F(SimEnrolment, EnrolRefusesWithoutASignInASessionOrTheAgent) {
  struct Case {
    std::string name;
    std::optional<Knobs> sign_in;  // absent: never signed in
    Knobs enrol;
    std::string stderr_part;
  };
  // Makes codex present for the cases that need it.
  const Knobs codex = {{"PELLIX_SIM_AGENTS", "codex"}};
  // Each case fails on one point: no sign-in, a session that has expired by the time of the enrol,
  // no codex on PATH, or the service offline.
  const Case cases[] = {
      {"not signed in", std::nullopt, codex, "not signed in"},
      {"session expired", Knobs{{"PELLIX_SIM_SESSION_TTL_S", "0"}}, codex, "answered 401"},
      {"agent missing", Knobs{}, {}, "no `codex` on PATH"},
      {"offline",
       Knobs{},
       {{"PELLIX_SIM_AGENTS", "codex"}, {"PELLIX_SIM_OFFLINE", "1"}},
       "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, so no sign-in or record carries over between cases.
    StandIn world;
    if (c.sign_in) world.sign_in(*c.sign_in);
    ChildOutput output = world.run({"agent", "enroll", "--harness", "codex"}, c.enrol);
    EXPECT_EQ(output.code, 1);
    EXPECT_NE(output.stderr_text.find(c.stderr_part), std::string::npos) << output.stderr_text;
    // No refusal leaves a record file behind.
    EXPECT_TRUE(world.record_files().empty());
  }
}

TEST_F(SimEnrolment, StatusAndVerificationReportsAreWhatThePageReads) {
  // The knob marks one Cursor hook missing. The same knobs are given again to each later run,
  // since they apply per run.
  enrol("codex,cursor,claude-desktop", {{"PELLIX_SIM_HOOKS_MISSING", "cursor:afterFileEdit"}});
  const Knobs agents = {{"PELLIX_SIM_AGENTS", "codex,cursor,claude-desktop"},
                        {"PELLIX_SIM_HOOKS_MISSING", "cursor:afterFileEdit"}};

  ChildOutput verify = world_.run({"agent", "verify", "--harness", "codex", "--json"}, agents);
  EXPECT_EQ(verify.code, 0) << verify.stdout_text << verify.stderr_text;
  const std::vector<std::string> lines = lines_of(verify.stdout_text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_FALSE(lines.front().starts_with("{"));  // progress comes first
  const json report = testing::verification_of(verify.stdout_text);
  ASSERT_TRUE(report.is_object()) << verify.stdout_text;
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["seq"], 3);
  EXPECT_TRUE(report["sessionId"].is_string() && report["sessionUuid"].is_string());

  ChildOutput status_run = world_.run({"agent", "status", "--json"}, agents);
  ASSERT_EQ(status_run.code, 0) << status_run.stderr_text;
  const json status = json::parse(status_run.stdout_text, nullptr, false);
  ASSERT_TRUE(status.is_object()) << status_run.stdout_text;
  EXPECT_EQ(status["enrolled"], true);
  EXPECT_EQ(status["api"]["reachable"], true);
  // An empty problem string means the presence entry is consistent.
  EXPECT_EQ(testing::hook_presence_problem(status["codexHooks"]), "");
  EXPECT_EQ(status["codexHooks"]["complete"], true);
  ASSERT_TRUE(status["cursorHooks"].is_array());
  ASSERT_FALSE(status["cursorHooks"].empty());
  for (const json& presence : status["cursorHooks"]) {
    EXPECT_EQ(testing::hook_presence_problem(presence), "");
  }
  // The missing list holds exactly the hook the knob took away.
  EXPECT_EQ(status["cursorHooks"][0]["missing"], json({"afterFileEdit"}));
  EXPECT_FALSE(status.contains("hooks"));  // Claude Code is not enrolled
  EXPECT_TRUE(status["service"]["kind"].is_string());
  EXPECT_EQ(status["service"]["installed"], true);
  EXPECT_EQ(status["service"]["running"], true);
  EXPECT_EQ(status["gateway"]["listening"], true);
  EXPECT_TRUE(status["gateway"]["port"].is_number());
  EXPECT_EQ(status["claudeDesktop"]["present"], true);
  EXPECT_EQ(status["tiers"]["codex"], "observe");
  for (const json& entry : status["modelCredentials"]) EXPECT_TRUE(entry["harness"].is_string());

  // Codex's own login crosses the gateway until the subscription sign-in hands it over.
  auto codex_credential = [&] {
    // Reruns status each time, since the credential changes between calls. Without a codex entry
    // it returns null, and the checks below then fail.
    ChildOutput again = world_.run({"agent", "status", "--json"}, agents);
    const json reread = json::parse(again.stdout_text, nullptr, false);
    for (const json& entry : reread.value("modelCredentials", json::array())) {
      if (entry["harness"] == "codex") return entry;
    }
    return json();
  };
  EXPECT_EQ(codex_credential()["brokered"], false);
  // The subscription sign-in hands codex's credential over, so the next status shows it brokered.
  ChildOutput subscription = world_.run({"credential", "login", "--harness", "codex"}, agents);
  ASSERT_EQ(subscription.code, 0) << subscription.stderr_text;
  EXPECT_EQ(codex_credential()["brokered"], true);

  // The collector now knows the agent and has delivered its run.
  std::optional<json> daemon = status_of(active_record());
  // After the verify, the collector knows exactly one agent, codex, with a time last seen and
  // nothing left to send.
  ASSERT_TRUE(daemon.has_value());
  ASSERT_EQ((*daemon)["agents"].size(), 1u);
  EXPECT_EQ((*daemon)["agents"][0]["runtime"], "codex");
  EXPECT_TRUE((*daemon)["agents"][0]["last_seen_at"].is_string());
  EXPECT_TRUE((*daemon)["last_ingest_at"].is_string());
  EXPECT_EQ((*daemon)["spool_depth"], 0);

  // Agents that cannot be driven say so in the report, never with a success.
  for (const char* harness : {"claude-desktop", "stella"}) {
    SCOPED_TRACE(harness);
    ChildOutput refused = world_.run({"agent", "verify", "--harness", harness, "--json"}, agents);
    EXPECT_EQ(refused.code, 1);
    const json outcome = testing::verification_of(refused.stdout_text);
    ASSERT_TRUE(outcome.is_object()) << refused.stdout_text;
    EXPECT_EQ(outcome["ok"], false);
  }
}

TEST_F(SimEnrolment, DeliveryKnobsShowInTheCollectorAndTheVerification) {
  struct Case {
    std::string mode;
    std::string detail_part;
  };
  // Two delivery modes, each with words its verify detail must contain.
  for (const Case& c : {Case{"refuse", "refused"}, Case{"fail", "not delivered"}}) {
    SCOPED_TRACE(c.mode);
    StandIn world;
    world.sign_in();
    const Knobs knobs = {{"PELLIX_SIM_AGENTS", "codex"},
                         {"PELLIX_SIM_DELIVERY", c.mode},
                         {"PELLIX_SIM_VERIFY_WAIT_MS", "300"}};
    // Each mode runs in a fresh world, so counts start from zero.
    ASSERT_EQ(world.run({"agent", "enroll", "--harness", "codex"}, knobs).code, 0);
    ChildOutput verify = world.run({"agent", "verify", "--harness", "codex", "--json"}, knobs);
    EXPECT_EQ(verify.code, 1);
    const json outcome = testing::verification_of(verify.stdout_text);
    ASSERT_TRUE(outcome.is_object()) << verify.stdout_text;
    EXPECT_EQ(outcome["ok"], false);
    EXPECT_NE(outcome["detail"].get<std::string>().find(c.detail_part), std::string::npos)
        << outcome["detail"];

    const std::vector<json> records = world.records();
    ASSERT_EQ(records.size(), 1u);
    const json& record = records[0];
    Result<HttpResponse> answer = world.collector_status(
        record["port"].get<int>(), "Bearer " + record["local_token"].get<std::string>());
    ASSERT_TRUE(answer.ok() && answer->status == 200);
    const json daemon = json::parse(answer->body);
    // Refuse holds three refused events awaiting a retry, with none spooled. Fail spools three,
    // quotes the 503 answer in last_error and ingests nothing.
    if (c.mode == "refuse") {
      EXPECT_EQ(daemon["refused"]["total"], 3);
      EXPECT_TRUE(daemon["refused"]["next_retry_at"].is_string());
      EXPECT_TRUE(daemon["last_refused_at"].is_string());
      EXPECT_EQ(daemon["spool_depth"], 0);
    } else {
      EXPECT_EQ(daemon["spool_depth"], 3);
      EXPECT_NE(daemon["last_error"].get<std::string>().find(" answered 503: {"),
                std::string::npos);
      EXPECT_FALSE(daemon.contains("last_ingest_at"));
    }
  }
}

TEST_F(SimEnrolment, RefusedEventsAreRetriedUntilAcceptedOrGivenUp) {
  struct Case {
    std::string mode, limit;
    long long delivered, held;  // after the retries settled
  };
  // refuse-once with limit 3 ends with all three delivered. refuse with limit 2 ends with all
  // three still refused and none retryable.
  for (const Case& c : {Case{"refuse-once", "3", 3, 0}, Case{"refuse", "2", 0, 3}}) {
    SCOPED_TRACE(c.mode);
    StandIn world;
    world.sign_in();
    const Knobs knobs = {{"PELLIX_SIM_AGENTS", "codex"},
                         {"PELLIX_SIM_DELIVERY", c.mode},
                         {"PELLIX_SIM_RETRY_MS", "100"},
                         {"PELLIX_SIM_RETRY_LIMIT", c.limit},
                         {"PELLIX_SIM_VERIFY_WAIT_MS", "300"}};
    ASSERT_EQ(world.run({"agent", "enroll", "--harness", "codex"}, knobs).code, 0);
    (void)world.run({"agent", "verify", "--harness", "codex", "--json"}, knobs);
    const json record = world.record_in_force();
    ASSERT_TRUE(record.is_object());
    json daemon;
    // Polls until the refused totals settle. daemon keeps the last body read, so a timeout prints
    // it.
    const bool settled = testing::eventually([&] {
      Result<HttpResponse> answer = world.collector_status(
          record["port"].get<int>(), "Bearer " + record["local_token"].get<std::string>());
      if (!answer || answer->status != 200) return false;
      daemon = json::parse(answer->body, nullptr, false);
      return daemon["refused"]["total"] == c.held && daemon["refused"]["retryable"] == 0;
    });
    ASSERT_TRUE(settled) << daemon.dump();
    // Once settled, no retry is pending.
    EXPECT_TRUE(daemon["refused"]["next_retry_at"].is_null());
    EXPECT_EQ(daemon["delivered"], c.delivered);
    // last_ingest_at appears only when something was delivered.
    EXPECT_EQ(daemon.contains("last_ingest_at"), c.delivered > 0);
  }
}

TEST_F(SimEnrolment, ConnectedAppCallsCountUpAndCarryTheTimeOfTheLastCall) {
  enrol("claude-desktop",
        {{"PELLIX_SIM_CONNECTED_CALLS", "3/1"}, {"PELLIX_SIM_CONNECTED_CLIENT", "claude-ai"}});
  json connection;
  // Polls until the first connection has counted all three calls.
  ASSERT_TRUE(testing::eventually([&] {
    std::optional<json> status = status_of(active_record());
    if (!status || (*status)["connected"].empty()) return false;
    connection = (*status)["connected"][0];
    return connection["calls"] == 3;
  })) << connection.dump();
  EXPECT_EQ(connection["client"], "claude-ai");
  EXPECT_EQ(connection["refused"], 1);
  // A second status read supplies started_at. The two times are compared as strings, so they must
  // sort as text.
  const std::optional<json> status = status_of(active_record());
  ASSERT_TRUE(status.has_value());
  // The calls came after the start, so the last one is later than it.
  EXPECT_GT(connection["last_seen_at"].get<std::string>(),
            (*status)["started_at"].get<std::string>());
}

TEST_F(SimEnrolment, RecordKnobsShapeTheRecordAndItsNeighbours) {
  // The patch sets managed, drops wrapper_version through the value "(absent)" and suspends the
  // host. The hook form is double-quoted, and a damaged record is added beside this one.
  enrol(
      "codex",
      {{"PELLIX_SIM_HOOK_FORM", "double"},
       {"PELLIX_SIM_RECORD_PATCH",
        R"json({"managed": true, "wrapper_version": "(absent)", "host_status": "suspended"})json"},
       {"PELLIX_SIM_EXTRA_RECORD", "damaged"}});
  const std::vector<json> records = world_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].is_null());  // the damaged neighbour sorts after by its folder name
  const json record = active_record();
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["managed"], true);
  EXPECT_FALSE(record.contains("wrapper_version"));
  EXPECT_EQ(record["host_status"], "suspended");
  // The double form wraps the tool path in double quotes.
  EXPECT_EQ(record["hook_command"], "\"" + testing::kTool.string() + "\" hook");
  // The collector still starts with a suspended host and a damaged neighbour.
  EXPECT_GT(collector_pid(), 0);
}

TEST_F(SimEnrolment, ReassignRevokesTheOldEnrolmentAndKeepsPortAndDeviceKey) {
  enrol("codex");
  const json before = active_record();
  const int old_pid = collector_pid();

  // Moves the enrolment to another org and workspace and makes it the default.
  ChildOutput moved =
      world_.run({"agent", "reassign", "--org", "globex", "--workspace", "ml-ops", "--default"},
                 {{"PELLIX_SIM_AGENTS", "codex"}});
  ASSERT_EQ(moved.code, 0) << moved.stderr_text;
  const json after = active_record();
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(world_.record_files().size(), 1u);  // the revoke reached the service
  EXPECT_EQ(after["org_slug"], "globex");
  EXPECT_EQ(after["workspace_slug"], "ml-ops");
  // The enrolment id is new, while the port, device key and agent key carry over.
  EXPECT_NE(after["host_enrollment_id"], before["host_enrollment_id"]);
  EXPECT_EQ(after["port"], before["port"]);
  EXPECT_EQ(after["device_key_fingerprint"], before["device_key_fingerprint"]);
  EXPECT_EQ(after["agent_key"], before["agent_key"]);
  EXPECT_EQ(after["harnesses"], json({"codex"}));
  // The config follows the new org and workspace.
  EXPECT_EQ(world_.config()["orgSlug"], "globex");
  EXPECT_EQ(world_.config()["workspaceSlug"], "ml-ops");
  // The old collector stopped, and a new one answers for the new record.
  EXPECT_FALSE(testing::process_running(old_pid, {"__daemon"}));
  EXPECT_TRUE(status_of(after).has_value());
}

TEST_F(SimEnrolment, UnenrolLeavesNoCollectorBehind) {
  // Grows the log past 300000 bytes, so the purge has a large log to remove.
  enrol("codex,claude-code", {{"PELLIX_SIM_LOG_BYTES", "300000"}});
  const fs::path log = world_.kesto_home() / "kestod.log";
  EXPECT_GE(fs::file_size(log), 300000u);
  const int pid = collector_pid();
  ASSERT_GT(pid, 0);

  // One agent of two: the record stays with the other.
  ChildOutput one = world_.run({"agent", "unenroll", "--harness", "codex"});
  ASSERT_EQ(one.code, 0) << one.stderr_text;
  EXPECT_EQ(active_record()["harnesses"], json({"claude-code"}));
  // The collector keeps running while the record still holds claude-code.
  EXPECT_TRUE(testing::process_running(pid, {"__daemon"}));

  // --all --purge removes every record, the log and the device key, and stops the collector.
  ChildOutput all = world_.run({"agent", "unenroll", "--all", "--purge"});
  ASSERT_EQ(all.code, 0) << all.stderr_text;
  EXPECT_FALSE(testing::process_running(pid, {"__daemon"}));
  EXPECT_TRUE(world_.records().empty());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(world_.kesto_home() / "device.key"));

  // Nothing left to take off is no error.
  ChildOutput again = world_.run({"agent", "unenroll", "--all", "--purge"});
  // Unenrolling again with nothing left still exits 0.
  EXPECT_EQ(again.code, 0);
}

TEST_F(SimEnrolment, UnenrolWithoutTheServiceKeepsARevokedRecord) {
  enrol("codex");
  const json before = active_record();
  const int pid = collector_pid();
  // Unenrolling while offline still succeeds, and stderr reports the revoke as pending.
  ChildOutput offline = world_.run({"agent", "unenroll", "--all"}, {{"PELLIX_SIM_OFFLINE", "1"}});
  ASSERT_EQ(offline.code, 0) << offline.stderr_text;
  EXPECT_NE(offline.stderr_text.find("pending"), std::string::npos);
  // The collector stops even though the service was not reached.
  EXPECT_FALSE(testing::process_running(pid, {"__daemon"}));

  const std::vector<json> records = world_.records();
  ASSERT_EQ(records.size(), 1u);
  // The record stays, marked revoked, and is no longer the one in force.
  EXPECT_TRUE(records[0]["revoked_at"].is_string());
  EXPECT_EQ(records[0]["host_enrollment_id"], before["host_enrollment_id"]);
  EXPECT_TRUE(world_.record_in_force().is_null());

  // Back online, the next unenroll (without --all) finishes the pending revoke.
  ChildOutput online = world_.run({"agent", "unenroll"});
  ASSERT_EQ(online.code, 0) << online.stderr_text;
  EXPECT_TRUE(world_.records().empty());
}

TEST_F(SimEnrolment, CollectorLeavesWhenItsRecordIsRemoved) {
  enrol("codex");
  const int pid = collector_pid();
  ASSERT_GT(pid, 0);
  // Deleting the records folder alone must make the collector exit, which is polled for since it
  // happens later.
  fs::remove_all(world_.records_dir());
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_running(pid, {"__daemon"}); }));
}

}  // namespace
}  // namespace pellix
