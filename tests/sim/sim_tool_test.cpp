// The stand-in tool's command lines, its knobs, its detection report and the sign-in against the
// service stand-in.

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/stand_in.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::Knobs;
using testing::StandIn;

class SimTool : public ::testing::Test {
 protected:
  // `world_` already exists when the skip happens, so a skipped test still creates and removes its
  // temporary folder but never starts the tool.
  void SetUp() override {
#ifndef PELLIX_STAND_INS
    GTEST_SKIP() << "this build copies the real tools instead of building the stand-ins";
#endif
  }
  // The shared machine for most tests. `run` gives the tool a PATH of only `path_dir()`, sets the
  // login wait to 0 ms and the delivery wait to 20 ms, and puts the test's knobs after those.
  StandIn world_;
};

// Every refused line must exit with code 2, print nothing on standard output and put the usage
// line on standard error. Once all of them have run, neither the config folder nor KESTO_HOME may
// exist.
TEST_F(SimTool, RefusesEveryCommandLineTheProgramNeverSends) {
  // The list covers no arguments, a flag or subcommand alone, a repeated flag, an unknown harness,
  // a harness list with a trailing comma, login without --browser, an extra flag on logout, and
  // the two underscore commands with too few or too many arguments.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--version"},
      {"agent"},
      {"agent", "status"},
      {"agent", "status", "--json", "--json"},
      {"agent", "verify", "--harness", "emacs", "--json"},
      {"agent", "enroll", "--harness", "codex,"},
      {"login"},
      {"logout", "--all"},
      {"__daemon"},
      {"__service", "a", "b"},
  };
  for (const std::vector<std::string>& args : refused) {
    std::string shown;
    // `shown` builds " agent status" from {"agent","status"}, so the trace reads "pellix agent
    // status". The empty case traces as plain "pellix".
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE("pellix" + shown);
    ChildOutput output = world_.run(args);
    EXPECT_EQ(output.code, 2);
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_NE(output.stderr_text.find("usage: pellix login --browser"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(world_.home() / ".config"));
  EXPECT_FALSE(fs::exists(world_.kesto_home()));
}

// PELLIX_SIM_FAIL names commands by their leading words, comma-separated, and ignores the
// arguments that follow. The other three knobs set the failing run's standard output, standard
// error and exit code.
TEST_F(SimTool, FailKnobFailsOnlyTheNamedCommandsWithTheGivenLinesAndCode) {
  // The stderr knob holds a backslash followed by n, not a line break. The tool turns it into a
  // break and ends each stream with a newline, giving "first problem\nlast problem\n".
  const Knobs failing = {{"PELLIX_SIM_FAIL", "agent enroll, logout"},
                         {"PELLIX_SIM_FAIL_STDOUT", "checking the machine"},
                         {"PELLIX_SIM_FAIL_STDERR", "first problem\\nlast problem"},
                         {"PELLIX_SIM_FAIL_CODE", "7"}};
  // "agent enroll" still matches when the command carries "--harness codex", which shows the match
  // is on the command words only.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"agent", "enroll", "--harness", "codex"},
        std::vector<std::string>{"logout"}}) {
    SCOPED_TRACE(args[0]);
    ChildOutput output = world_.run(args, failing);
    EXPECT_EQ(output.code, 7);
    EXPECT_EQ(output.stdout_text, "checking the machine\n");
    EXPECT_EQ(output.stderr_text, "first problem\nlast problem\n");
  }
  // detect is not named in the fail knob, so it must succeed and print a report the page accepts.
  ChildOutput detect = world_.run({"agent", "detect", "--json"}, failing);
  EXPECT_EQ(detect.code, 0);
  EXPECT_EQ(testing::detection_problem(detect.stdout_text), "");

  // With only the command named, the exit code falls back to 1 and standard error carries a
  // generic "logout failed" line.
  ChildOutput plain = world_.run({"logout"}, {{"PELLIX_SIM_FAIL", "logout"}});
  EXPECT_EQ(plain.code, 1);
  EXPECT_NE(plain.stderr_text.find("logout failed"), std::string::npos);
}

// The step lines go to standard output ahead of the failure text, on enroll only. With no failure
// code set, enroll exits with 1.
TEST_F(SimTool, ChattyKnobPrintsNumberedLinesBeforeEnrollAndOnlyThere) {
  const Knobs chatty = {{"PELLIX_SIM_CHATTY_LINES", "100000"},
                        {"PELLIX_SIM_FAIL", "agent enroll"},
                        {"PELLIX_SIM_FAIL_STDOUT", "last words"},
                        {"PELLIX_SIM_FAIL_STDERR", "no role"}};
  ChildOutput enroll = world_.run({"agent", "enroll"}, chatty);
  EXPECT_EQ(enroll.code, 1);
  // 100000 step lines plus the "last words" line give 100001 newlines.
  EXPECT_EQ(std::count(enroll.stdout_text.begin(), enroll.stdout_text.end(), '\n'), 100001);
  EXPECT_TRUE(enroll.stdout_text.starts_with("step 1 of 100000\nstep 2 of 100000\n"));
  EXPECT_TRUE(
      enroll.stdout_text.ends_with("step 99999 of 100000\nstep 100000 of 100000\nlast words\n"));
  EXPECT_EQ(enroll.stderr_text, "no role\n");

  // The same knobs must not add lines to detect's output, or the JSON report would no longer
  // parse.
  ChildOutput detect = world_.run({"agent", "detect", "--json"}, chatty);
  EXPECT_EQ(detect.code, 0);
  EXPECT_EQ(testing::detection_problem(detect.stdout_text), "");
}

TEST_F(SimTool, DetectionReportIsWhatThePageReads) {
  struct Case {
    std::string name;
    std::vector<std::string> on_path;
    // The PELLIX_SIM_AGENTS value: a comma-separated list of agent ids, each optionally suffixed
    // ":cli" or ":app".
    std::string listed;
    // installed and foundVia per agent, in catalogue order ("" for absent)
    std::vector<std::string> expected;
  };
  // In the third case, codex is found on PATH as cli. Listed stella with no suffix comes out cli,
  // cursor:app comes out app, and claude-desktop with no suffix comes out app, so the default way
  // of finding an agent differs per agent. The second case shows that the "cursor-agent" program
  // marks cursor as found via cli.
  const Case cases[] = {
      {"nothing installed", {}, "", {"", "", "", "", ""}},
      {"programs on PATH", {"claude", "cursor-agent"}, "", {"cli", "", "cli", "", ""}},
      {"listed by the knob",
       {"codex"},
       "stella,cursor:app,claude-desktop",
       {"", "cli", "app", "cli", "app"}},
  };
  // The report must list exactly these five agents, in this order.
  const std::vector<std::string> ids = {"claude-code", "codex", "cursor", "stella",
                                        "claude-desktop"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A local machine per case keeps each case's PATH down to its own programs instead of piling
    // onto `world_`'s.
    StandIn world;
    for (const std::string& program : c.on_path) world.install_program(program);
    // The same report is required whether the binary is invoked as "pellix" or as the "kesto"
    // beside it.
    for (const fs::path& tool : {testing::kTool, testing::kTool.parent_path() / "kesto"}) {
      // The agents knob is passed even when its value is empty, as in the first two cases.
      ChildOutput output =
          world.run({"agent", "detect", "--json"}, {{"PELLIX_SIM_AGENTS", c.listed}}, tool);
      ASSERT_EQ(output.code, 0) << output.stderr_text;
      ASSERT_EQ(testing::detection_problem(output.stdout_text), "") << output.stdout_text;
      const json report = json::parse(output.stdout_text);
      EXPECT_EQ(report["enrolled"], false);
      ASSERT_EQ(report["harnesses"].size(), ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const json& entry = report["harnesses"][i];
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(entry["harness"], ids[i]);
        // An entry counts as installed exactly when a way of finding it is expected. `value` turns
        // a missing foundVia into "".
        EXPECT_EQ(entry["installed"], !c.expected[i].empty());
        EXPECT_EQ(entry.value("foundVia", ""), c.expected[i]);
        if (entry["installed"] == false) {
          // An absent agent has no path; Cursor stays coverable, Claude Desktop says why not.
          EXPECT_FALSE(entry.contains("path"));
          EXPECT_EQ(entry.contains("coverableWhenAbsent"), ids[i] == "cursor");
          EXPECT_EQ(entry.contains("unavailableReason"), ids[i] == "claude-desktop");
        }
      }
      // A program found on PATH is reported with its path.
      for (const std::string& program : c.on_path) {
        // The full path under `path_dir()` must appear somewhere in the output; which entry holds
        // it is not checked.
        EXPECT_NE(output.stdout_text.find((world.path_dir() / program).string()),
                  std::string::npos);
      }
    }
  }
}

// Each bad value must stop detect with code 2 and empty standard output. Standard error must name
// both the knob and the offending part.
TEST_F(SimTool, KnobsOutsideTheirFormStopTheToolWithTheKnobsName) {
  struct Case {
    std::string knob, value, named;
  };
  // `named` is either the offending text or the accepted form. For "crlf,utf16" only "utf16" is
  // named, so each item of the shape list is checked on its own.
  const Case cases[] = {
      {"PELLIX_SIM_AGENTS", "codex:weird", "cli or app"},
      {"PELLIX_SIM_AGENTS", "emacs", "emacs"},
      {"PELLIX_SIM_DETECT_FACTS", "codex.colour=red", "colour"},
      {"PELLIX_SIM_DELIVERY", "sometimes", "sometimes"},
      {"PELLIX_SIM_HOOK_FORM", "backticks", "backticks"},
      {"PELLIX_SIM_STATUS_PATCH", "[1]", "JSON object"},
      {"PELLIX_SIM_SERVICE_ANSWERS", "organizations=200", "200"},
      {"PELLIX_SIM_LOG_SHAPE", "crlf,utf16", "utf16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob + "=" + c.value);
    ChildOutput output = world_.run({"agent", "detect", "--json"}, {{c.knob, c.value}});
    EXPECT_EQ(output.code, 2);
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_NE(output.stderr_text.find(c.knob), std::string::npos) << output.stderr_text;
    EXPECT_NE(output.stderr_text.find(c.named), std::string::npos) << output.stderr_text;
  }
}

// The facts knob takes "id.key=value" pairs separated by ";". A fact value may hold spaces and
// dots, and an agent installed only through the agents knob still gets its facts.
TEST_F(SimTool, DetectFactsGiveAnInstalledAgentEveryOptionalMember) {
  world_.install_program("codex");
  ChildOutput output = world_.run(
      {"agent", "detect", "--json"},
      {{"PELLIX_SIM_AGENTS", "stella"},
       {"PELLIX_SIM_DETECT_FACTS",
        "codex.version=0.47.1;stella.unavailableReason=stella 0.3 is older than the hooks need"}});
  ASSERT_EQ(output.code, 0) << output.stderr_text;
  ASSERT_EQ(testing::detection_problem(output.stdout_text), "") << output.stdout_text;
  const json report = json::parse(output.stdout_text);
  // Indices follow the catalogue order: 1 is codex, 3 is stella.
  const json& codex = report["harnesses"][1];
  EXPECT_EQ(codex["foundVia"], "cli");
  EXPECT_EQ(codex["version"], "0.47.1");
  EXPECT_EQ(codex["path"], (world_.path_dir() / "codex").string());
  const json& stella = report["harnesses"][3];
  EXPECT_EQ(stella["installed"], true);
  EXPECT_EQ(stella["unavailableReason"], "stella 0.3 is older than the hooks need");
}

TEST_F(SimTool, SignInWritesTheConfigurationAndTheServiceListsTheUsersOrganizations) {
  ChildOutput login = world_.run({"login", "--browser"});
  ASSERT_EQ(login.code, 0) << login.stderr_text;
  // The sign-in prints a loopback URL. The login wait is 0 ms, so the run returns at once.
  EXPECT_NE(login.stdout_text.find("http://127.0.0.1:"), std::string::npos);

  const json config = world_.config();
  ASSERT_TRUE(config["token"].is_string() && !config["token"].get<std::string>().empty());
  const std::string api_url = config.value("apiUrl", std::string());
  EXPECT_TRUE(api_url.starts_with("http://127.0.0.1:")) << api_url;
  EXPECT_EQ(config["appUrl"], api_url + "/app");
  EXPECT_EQ(config["orgSlug"], "acme");
  EXPECT_EQ(config["workspaceSlug"], "platform");
  // The token is written to the config file but never printed.
  EXPECT_EQ(login.stdout_text.find(config["token"].get<std::string>()), std::string::npos);

  // `service_list` returns null for anything but a 200, so a failed call shows up as a non-array
  // with the answer printed.
  const json orgs = world_.service_list("/v1/user/organizations", json::object());
  ASSERT_TRUE(orgs["organizations"].is_array()) << orgs;
  std::vector<std::string> slugs;
  for (const auto& org : orgs["organizations"]) {
    ASSERT_TRUE(org["id"].is_string() && org["slug"].is_string() && org["name"].is_string());
    slugs.push_back(org["slug"].get<std::string>());
  }
  EXPECT_EQ(slugs, (std::vector<std::string>{"acme", "globex", "initech"}));

  // Workspaces are asked for by org slug, here one other than the org in the config.
  const json spaces = world_.service_list("/v1/user/workspaces", {{"orgSlug", "globex"}});
  ASSERT_TRUE(spaces["workspaces"].is_array()) << spaces;
  std::vector<std::string> workspaces;
  for (const auto& workspace : spaces["workspaces"]) {
    ASSERT_TRUE(workspace["slug"].is_string() && workspace["name"].is_string());
    workspaces.push_back(workspace["slug"].get<std::string>());
  }
  EXPECT_EQ(workspaces, (std::vector<std::string>{"default", "ml-ops"}));

  // `service_post` is used directly to see the status. `ok()` only means the HTTP exchange
  // completed, so a 404 for an unknown org still arrives as a value.
  Result<HttpResponse> stranger =
      world_.service_post("/v1/user/workspaces", {{"orgSlug", "umbrella"}});
  ASSERT_TRUE(stranger.ok()) << stranger.error();
  EXPECT_EQ(stranger->status, 404);

  // Signing out removes the token and nothing else.
  ChildOutput logout = world_.run({"logout"});
  ASSERT_EQ(logout.code, 0) << logout.stderr_text;
  const json after = world_.config();
  EXPECT_FALSE(after.contains("token"));
  EXPECT_EQ(after["orgSlug"], "acme");
  // After logout the config has no token, so the request goes out without an Authorization header.
  Result<HttpResponse> signed_out = world_.service_post("/v1/user/organizations", json::object());
  ASSERT_TRUE(signed_out.ok()) << signed_out.error();
  EXPECT_EQ(signed_out->status, 401);
}

TEST_F(SimTool, SignUpLandsInTheNewOrganization) {
  ChildOutput signup = world_.run({"login", "--browser", "--signup"});
  ASSERT_EQ(signup.code, 0) << signup.stderr_text;
  EXPECT_EQ(world_.config()["orgSlug"], "my-team");
  const json orgs = world_.service_list("/v1/user/organizations", json::object());
  ASSERT_TRUE(orgs["organizations"].is_array()) << orgs;
  ASSERT_EQ(orgs["organizations"].size(), 1u);
  EXPECT_EQ(orgs["organizations"][0]["slug"], "my-team");
}

TEST_F(SimTool, ServiceAnswers401ForMissingUnknownAndExpiredTokens) {
  world_.sign_in();
  const std::string api_url = world_.config().value("apiUrl", std::string());

  // No Authorization header at all.
  HttpRequest request;
  // The request is built by hand because `service_post` would attach the stored token.
  request.method = "POST";
  request.url = api_url + "/v1/user/organizations";
  request.body = "{}";
  request.timeout = std::chrono::seconds(5);
  request.max_body_bytes = 1 << 20;
  Result<HttpResponse> bare = http_send(request);
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->status, 401);
  // The body is parsed without exceptions. An error object must carry a text message.
  EXPECT_TRUE(json::parse(bare->body, nullptr, false)["error"]["message"].is_string())
      << bare->body;

  // A token the service never issued.
  json config = world_.config();
  // `service_post` rereads the config on every call, so the forged token is what gets sent.
  config["token"] = "pxs_not_a_real_token";
  testing::write_file(world_.config_file(), config.dump());
  Result<HttpResponse> unknown = world_.service_post("/v1/user/organizations", json::object());
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown->status, 401);
  EXPECT_EQ(json::parse(unknown->body, nullptr, false)["error"]["code"], "unauthorized")
      << unknown->body;

  // A session that expired: the sign-in is still there, the service refuses it.
  world_.sign_in({{"PELLIX_SIM_SESSION_TTL_S", "0"}});
  EXPECT_TRUE(world_.config()["token"].is_string());
  for (const char* route : {"/v1/user/organizations", "/v1/user/workspaces"}) {
    Result<HttpResponse> expired = world_.service_post(route, {{"orgSlug", "acme"}});
    ASSERT_TRUE(expired.ok()) << expired.error();
    EXPECT_EQ(expired->status, 401);
    EXPECT_EQ(json::parse(expired->body, nullptr, false)["error"]["code"], "session_expired")
        << expired->body;
  }
}

TEST_F(SimTool, ServiceListensOnLoopbackKeepsItsPortAndLeavesWithItsFolder) {
  world_.sign_in();
  // service.json records the running service's port and pid.
  std::optional<json> first = read_json_file(world_.service_dir() / "service.json");
  ASSERT_TRUE(first && (*first)["port"].is_number_integer() && (*first)["pid"].is_number_integer());
  const int port = (*first)["port"].get<int>();
  const int pid = (*first)["pid"].get<int>();
  EXPECT_TRUE(testing::listens_on_loopback_only(port));

  // A second sign-in reuses the running service.
  world_.sign_in();
  // An unchanged file means the same port and pid, so no second service was started.
  EXPECT_EQ(read_json_file(world_.service_dir() / "service.json"), first);

  // Stopped, it comes back on the port it remembers.
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(testing::eventually([&] { return !testing::process_running(pid, {"__service"}); }));
  world_.sign_in();
  std::optional<json> second = read_json_file(world_.service_dir() / "service.json");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["port"], port);
  const int new_pid = (*second)["pid"].get<int>();
  EXPECT_NE(new_pid, pid);

  // With no kill signal, deleting the folder must be enough for the new service to exit.
  fs::remove_all(world_.service_dir());
  EXPECT_TRUE(
      testing::eventually([&] { return !testing::process_running(new_pid, {"__service"}); }));
}

// Offline, sign-in must exit with 1, mention "offline" on standard error, and create neither the
// config file nor the service folder.
TEST_F(SimTool, OfflineSignInFailsWithoutWritingAnything) {
  ChildOutput login = world_.run({"login", "--browser"}, {{"PELLIX_SIM_OFFLINE", "1"}});
  EXPECT_EQ(login.code, 1);
  EXPECT_NE(login.stderr_text.find("offline"), std::string::npos);
  EXPECT_FALSE(fs::exists(world_.config_file()));
  EXPECT_FALSE(fs::exists(world_.service_dir()));
}

}  // namespace
}  // namespace pellix
