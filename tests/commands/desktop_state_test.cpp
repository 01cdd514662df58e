/*
 * Checks the report built by desktop_state: the order of its keys, which config and enrolment
 * fields it shows, when it asks the local daemon, and how it reports damaged files. Each test gets
 * a temporary home with XDG_DATA_HOME, KESTO_HOME and PELLIX_API_URL cleared and PATH set to a
 * folder that is never created, so only files the test writes are found. Enrolment records go
 * under .config/pellix/kesto/agents/<name>/host.json, and state() rebuilds the report from that
 * tree and the fixture's CliInstallState. The daemon cases serve the port a record names, either
 * with a LocalServer or with a listener owned by another account.
 */
#include "commands/desktop_state.h"

#include <gtest/gtest.h>

#include "api/local_server.h"
#include "support/foreign_listener.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

class DesktopState : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_ / "home"; }
  fs::path records() const { return home() / ".config/pellix/kesto/agents"; }
  void write_record(const std::string& name, const json& record) {
    testing::write_file(records() / name / "host.json", record.dump());
  }
  // The report is built again on each call, so files changed between calls show up.
  ordered_json state() { return desktop_state(install_state_); }

  testing::TempDir tmp_;
  testing::ScopedEnv home_env_{"HOME", (tmp_ / "home").string()};
  testing::ScopedEnv xdg_env_{"XDG_DATA_HOME", std::nullopt};
  testing::ScopedEnv kesto_env_{"KESTO_HOME", std::nullopt};
  testing::ScopedEnv api_env_{"PELLIX_API_URL", std::nullopt};
  // No tool from the real PATH can be found.
  testing::ScopedEnv path_env_{"PATH", (tmp_ / "nothing-here").string()};
  CliInstallState install_state_;
};

// ordered_json keeps insertion order, so the returned list checks the order of the keys as well as
// the keys.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(DesktopState, NotSignedInNotEnrolled) {
  const ordered_json answer = state();
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"platform",
                                                       "arch",
                                                       "app_version",
                                                       "config",
                                                       "host",
                                                       "host_error",
                                                       "host_path",
                                                       "daemon",
                                                       "log_path",
                                                       "log_present",
                                                       "sidecar_dir",
                                                       "sidecar_transient",
                                                       "bin_dir",
                                                       "pellix_on_path",
                                                       "kesto_on_path",
                                                       "cli_install_dir",
                                                       "cli_links_present",
                                                       "cli_install",
                                                       "daemon_port_other_user",
                                                       "settings_error"}));
  EXPECT_EQ(answer["daemon_port_other_user"], false);
  EXPECT_EQ(answer["settings_error"], nullptr);
  EXPECT_EQ(answer["platform"], "linux");
  EXPECT_EQ(answer["arch"], "x86_64");
  // These are the values this build is expected to report.
  EXPECT_EQ(answer["app_version"], "2.1.5");
  EXPECT_EQ(keys_of(answer["config"]),
            (std::vector<std::string>{"path", "logged_in", "org_slug", "workspace_slug", "api_url",
                                      "app_url"}));
  EXPECT_EQ(answer["config"]["logged_in"], false);
  EXPECT_EQ(answer["config"]["path"], (home() / ".config/pellix/config.json").string());
  EXPECT_EQ(answer["host"], nullptr);
  EXPECT_EQ(answer["host_error"], nullptr);
  EXPECT_EQ(answer["host_path"], records().string());
  EXPECT_EQ(answer["daemon"], nullptr);
  EXPECT_EQ(answer["log_path"], (home() / ".config/pellix/kesto/kestod.log").string());
  EXPECT_EQ(answer["log_present"], false);
  EXPECT_EQ(answer["sidecar_dir"], PELLIX_BIN_DIR);
  EXPECT_EQ(answer["pellix_on_path"], nullptr);
  EXPECT_EQ(answer["cli_install_dir"], (home() / ".local/bin").string());
  EXPECT_EQ(answer["cli_links_present"], false);
  // With nothing stored, the install report is pending with empty lists and the checking note, and
  // it has no reapply key.
  EXPECT_EQ(answer["cli_install"].dump(),
            ordered_json({{"state", "pending"},
                          {"dir", (home() / ".local/bin").string()},
                          {"files", json::array()},
                          {"skipped", json::array()},
                          {"profile", nullptr},
                          {"path_updated", false},
                          {"note", "Checking whether the CLIs are on PATH\u2026"}})
                .dump());
}

TEST_F(DesktopState, TheSelectedRecordIsFilteredAndNeverShowsASecret) {
  testing::write_file(home() / ".config/pellix/config.json",
                      R"({"token": "tok-SECRET-1", "orgSlug": "acme"})");
  // Besides fields it shows, the record holds a secret, an unknown key and a bundle with a field
  // of its own.
  write_record("a", {{"host_enrollment_id", "h1"},
                     {"local_token", "tok-SECRET-2"},
                     {"zeta_unknown", "dropped"},
                     {"port", nullptr},
                     {"wrapper_version", "2.1.5"},
                     {"harnesses", {{"claude", true}}},
                     {"bundle", {{"version", 4}, {"secret", "x"}, {"mode", "strict"}}},
                     {"agent_key", "k1"}});
  const ordered_json answer = state();
  const std::string text = answer.dump();
  EXPECT_EQ(text.find("tok-SECRET"), std::string::npos);
  EXPECT_EQ(answer["config"]["logged_in"], true);
  EXPECT_EQ(answer["config"]["org_slug"], "acme");
  EXPECT_EQ(answer["host_path"], (records() / "a/host.json").string());
  // Worked result: local_token and zeta_unknown are gone, bundle keeps version and mode, drops
  // secret and gains expires_at null, and the keys are sorted.
  EXPECT_EQ(answer["host"].dump(),
            R"({"agent_key":"k1","bundle":{"expires_at":null,"mode":"strict","version":4},)"
            R"("harnesses":{"claude":true},"host_enrollment_id":"h1","port":null,)"
            R"("wrapper_version":"2.1.5"})");
  EXPECT_EQ(answer["daemon"], nullptr) << "a null port makes no request";
}

TEST_F(DesktopState, ADamagedRecordIsReportedAsTheHostError) {
  // An array instead of an object gives no host and a host_error that names the file.
  testing::write_file(records() / "a/host.json", "[1, 2]");
  const ordered_json answer = state();
  EXPECT_EQ(answer["host"], nullptr);
  EXPECT_EQ(answer["host_error"], (records() / "a/host.json").string() + " is not a JSON object");
  EXPECT_EQ(answer["host_path"], (records() / "a/host.json").string());
}

TEST_F(DesktopState, TheDaemonAnswerIsShownOnlyFor2xxJson) {
  testing::LocalServer daemon;
  write_record(
      "a", {{"host_enrollment_id", "h1"}, {"port", daemon.port()}, {"local_token", "local-tok"}});
  struct Case {
    int status;
    std::string body;
    ordered_json expected;
  } cases[] = {
      {200, R"({"running": true, "agents": [1]})",
       ordered_json::parse(R"({"running":true,"agents":[1]})")},
      {201, "42", 42},
      {200, "<html>not json</html>", nullptr},
      {401, R"({"error": "unauthorized"})", nullptr},
      {500, "{}", nullptr},
      {200, std::string(1'500'000, '[') + std::string(1'500'000, ']'), nullptr},
  };
  for (const Case& c : cases) {
    // The handler is replaced for each case and captures c by reference, which stays valid while
    // state() runs.
    daemon.on_request([&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, "application/json");
    });
    EXPECT_EQ(state()["daemon"], c.expected) << c.status << " " << c.body.substr(0, 40);
  }
  // One request per case is expected, and the first was a GET of /status with the record's token
  // as a bearer.
  const std::vector<testing::SeenRequest> seen = daemon.seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/status");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer local-tok");
}

TEST_F(DesktopState, NoTokenGoesToAPortAnotherAccountListensOnAndTheReportSaysSo) {
  testing::ForeignListener listener;
  // Without root the foreign listener cannot start and the test is skipped.
  if (!listener.started()) GTEST_SKIP() << "listening as another account needs root";
  write_record(
      "a",
      {{"host_enrollment_id", "h1"}, {"port", listener.port()}, {"local_token", "local-SECRET"}});
  const ordered_json answer = state();
  EXPECT_EQ(answer["daemon"], nullptr);
  EXPECT_EQ(answer["daemon_port_other_user"], true);
  // stop returns the number of bytes received, so 0 proves the token never reached the other
  // account.
  EXPECT_EQ(listener.stop(), 0) << "bytes sent to the other account's socket";
}

TEST_F(DesktopState, AnotherAccountsIpv6OnlyListenerDoesNotHideTheCollector) {
  testing::ForeignListener other(testing::ForeignListener::Bind::AnyIpv6Only);
  if (!other.started()) GTEST_SKIP() << "listening as another account needs root";
  testing::LocalServer daemon(other.port());  // 127.0.0.1 on the same port
  ASSERT_EQ(daemon.port(), other.port());
  daemon.on_request([](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"uptime_s":3})", "application/json");
  });
  write_record(
      "a", {{"host_enrollment_id", "h1"}, {"port", daemon.port()}, {"local_token", "local-tok"}});
  const ordered_json answer = state();
  // The IPv4 daemon's answer is shown and no other account is reported.
  EXPECT_EQ(answer["daemon"], ordered_json({{"uptime_s", 3}}));
  EXPECT_EQ(answer["daemon_port_other_user"], false);
  EXPECT_EQ(other.stop(), 0);
}

TEST_F(DesktopState, ADamagedSettingsFileIsNamedSoThePageCanShowIt) {
  const fs::path file = home() / ".config/pellix/desktop.json";
  // A truncated JSON file.
  testing::write_file(file, R"({"journal": )");
  const std::string error = state()["settings_error"].get<std::string>();
  EXPECT_TRUE(error.starts_with(file.string() + " is damaged (it is not JSON: ")) << error;
  // Building the report must leave the damaged file untouched.
  EXPECT_EQ(testing::read_file(file), R"({"journal": )") << "the report changes nothing";
}

TEST_F(DesktopState, ToolsAndLinksAreLookedAtAfresh) {
  const fs::path versions = home() / ".local/share/pellix/bin/2.1.5";
  testing::write_file(versions / "pellix", "");
  // bin_dir stays null until both pellix and kesto are in the version folder.
  EXPECT_EQ(state()["bin_dir"], nullptr) << "kesto is missing";
  testing::write_file(versions / "kesto", "");
  EXPECT_EQ(state()["bin_dir"], versions.string());

  // A foreign pellix in the link folder is not ours; a link to an older copy is.
  testing::write_file(home() / ".local/bin/pellix", "#!/bin/sh\n");
  // An executable script that is not a link counts as foreign.
  fs::permissions(home() / ".local/bin/pellix", fs::perms::owner_all);
  EXPECT_EQ(state()["cli_links_present"], false);
  // A link into an older version's folder counts as Pellix's own, even though its target does not
  // exist.
  fs::create_symlink(home() / ".local/share/pellix/bin/2.1.4/kesto", home() / ".local/bin/kesto");
  EXPECT_EQ(state()["cli_links_present"], true);

  testing::ScopedEnv path("PATH", (home() / ".local/bin").string());
  EXPECT_EQ(state()["pellix_on_path"], (home() / ".local/bin/pellix").string());
  // kesto's link is dangling, so it is not found on PATH.
  EXPECT_EQ(state()["kesto_on_path"], nullptr) << "its link points nowhere";

  testing::write_file(home() / ".config/pellix/kesto/kestod.log", "log");
  EXPECT_EQ(state()["log_present"], true);
}

TEST_F(DesktopState, TheInstallReportShowsReapplyOnlyWhenThereIsOne) {
  InstallReport report;
  report.state = LinkState::Failed;
  report.dir = "/d";
  report.profile = "/h/.zshrc";
  // moved false shows as "failed", the repeated hook is kept as given, and the reapply key appears
  // only because a record is set.
  report.reapply = ReapplyRecord{false, {"hook a", "hook a"}, "why"};
  install_state_.store_report(report);
  EXPECT_EQ(state()["cli_install"].dump(),
            R"({"state":"failed","dir":"/d","files":[],"skipped":[],"profile":"/h/.zshrc",)"
            R"("path_updated":false,"note":"","reapply":{"state":"failed","from":["hook a",)"
            R"("hook a"],"detail":"why"}})");
  // moved true turns the state into "moved".
  report.reapply->moved = true;
  install_state_.store_report(report);
  EXPECT_EQ(state()["cli_install"]["reapply"]["state"], "moved");
}

}  // namespace
}  // namespace pellix
