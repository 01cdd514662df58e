/*
 * Checks the command table through dispatch: which names exist, where each command runs, how
 * argument errors are worded, and how several commands act on one shared AppState. The fixture
 * points HOME at a temporary folder, clears KESTO_HOME and builds a CommandContext whose channel
 * factory gives a channel only when onEvent is a string. call wraps dispatch in a promise, so a
 * test waits for the single answer whether the command replies inline or from a task thread.
 * AppState's exit callback pushes codes into exits_, so a requested exit can be checked.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/thread_start.h"
#include "state/host_env.h"
#include "state/settings.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

using nlohmann::json;

class NullChannel : public EventChannel {
 public:
  // Every event is accepted and thrown away.
  bool send(const std::string&) override { return true; }
};

class CommandTable : public ::testing::Test {
 protected:
  // The reply callback fulfils the promise and get blocks until it does; a second reply for the
  // same call would throw std::future_error, so each dispatch must answer exactly once.
  CommandAnswer call(std::string_view name, const json& args) {
    std::promise<CommandAnswer> answered;
    dispatch(name, args, context_,
             [&](CommandAnswer answer) { answered.set_value(std::move(answer)); });
    return answered.get_future().get();
  }

  testing::TempDir home_;
  testing::ScopedEnv env_home_{"HOME", home_.path().string()};
  testing::ScopedEnv env_kesto_{"KESTO_HOME", std::nullopt};
  std::vector<int> exits_;
  // exits_ is declared before state_, so the vector already exists when AppState is built with a
  // callback into it.
  AppState state_{[this](int code) { exits_.push_back(code); }};
  TaskPool tasks_;
  // Like the window: a call without `onEvent` gets no channel.
  CommandContext context_{state_, tasks_,
                          [](const json* on_event) -> std::shared_ptr<EventChannel> {
                            // A missing or non-string onEvent gives no channel.
                            if (on_event == nullptr || !on_event->is_string()) return nullptr;
                            return std::make_shared<NullChannel>();
                          }};
};

TEST_F(CommandTable, KnowsExactlyTheTwelveNames) {
  const char* known[] = {"api_post",        "set_busy",          "log_tail",
                         "install_cli",     "run_sidecar",       "kill_sidecar",
                         "desktop_state",   "uninstall_cli",     "update_policy",
                         "set_auto_update", "remove_local_data", "restart_kesto_service"};
  for (const char* name : known) EXPECT_TRUE(is_command(name)) << name;
  // Near misses (a typo, a trailing space, upper case, the empty name) are all rejected, so name
  // matching is exact and case-sensitive.
  for (const char* name :
       {"running", "activity", "installState", "", "log_tai", "log_tail ", "LOG_TAIL"}) {
    EXPECT_FALSE(is_command(name)) << name;
    CommandAnswer answer = call(name, json::object());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "command " + std::string(name) + " not found");
  }
}

TEST_F(CommandTable, OnlyTheThreeShellCommandsRunOnTheMainThread) {
  for (const char* name : {"run_sidecar", "kill_sidecar", "set_busy"}) {
    EXPECT_EQ(command_placement(name), CommandPlacement::MainThread) << name;
  }
  for (const char* name : {"desktop_state", "log_tail", "api_post", "update_policy"}) {
    EXPECT_EQ(command_placement(name), CommandPlacement::Async) << name;
  }
}

// Main-thread commands call the reply before dispatch returns, so replied is checked without
// waiting.
TEST_F(CommandTable, MainThreadCommandsReplyBeforeDispatchReturns) {
  bool replied = false;
  dispatch("set_busy", {{"busy", true}}, context_, [&](CommandAnswer answer) {
    replied = true;
    EXPECT_TRUE(answer.ok());
    // set_busy answers null on success.
    EXPECT_EQ(*answer, nullptr);
  });
  EXPECT_TRUE(replied);
  EXPECT_TRUE(state_.activity.snapshot().busy);
}

TEST_F(CommandTable, AsyncCommandsRunOffTheCallingThread) {
  std::promise<std::thread::id> ran_on;
  dispatch("update_policy", json::object(), context_,
           [&](CommandAnswer) { ran_on.set_value(std::this_thread::get_id()); });
  // The reply runs on the task thread, so its id differs from the test thread's.
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST_F(CommandTable, AnAsyncCommandWithoutAThreadAnswersWhyAndTheTableGoesOn) {
  std::vector<CommandAnswer> answers;
  {
    // While refuse is in scope, thread starts are expected to fail, so the answer carries the
    // system's error text after the command name.
    RefuseThreadStarts refuse(0);
    dispatch("update_policy", json::object(), context_,
             [&](CommandAnswer answer) { answers.push_back(std::move(answer)); });
  }
  ASSERT_EQ(answers.size(), 1u) << "answered once, before dispatch returns";
  ASSERT_FALSE(answers[0].ok());
  EXPECT_EQ(answers[0].error(),
            "cannot start a thread for update_policy: Resource temporarily unavailable");
  // Once refuse is gone the same command succeeds, so a refused start leaves the table usable.
  EXPECT_TRUE(call("update_policy", json::object()).ok());
}

TEST_F(CommandTable, ArgumentErrorsNameTheCommandAndTheKey) {
  // Worked limits: lines rejects -1 and 1.5 as not unsigned; id tops out at 4294967295, so
  // 4294967296 is rejected; set_busy takes no string for a boolean; an array for args reads as a
  // missing key.
  struct Case {
    const char* command;
    json args;
    const char* expected;
  } cases[] = {
      {"log_tail", json::object(),
       "invalid args `lines` for command `log_tail`: command log_tail missing required key lines"},
      {"log_tail",
       {{"lines", -1}},
       "invalid args `lines` for command `log_tail`: invalid type: integer -1, expected an "
       "unsigned integer up to 18446744073709551615"},
      {"log_tail",
       {{"lines", 1.5}},
       "invalid args `lines` for command `log_tail`: invalid type: floating point 1.5, expected "
       "an unsigned integer up to 18446744073709551615"},
      {"kill_sidecar",
       {{"id", 4294967296}},
       "invalid args `id` for command `kill_sidecar`: invalid type: integer 4294967296, expected "
       "an unsigned integer up to 4294967295"},
      {"set_busy",
       {{"busy", "true"}},
       "invalid args `busy` for command `set_busy`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_auto_update", json::array(),
       "invalid args `enabled` for command `set_auto_update`: command set_auto_update missing "
       "required key enabled"},
      {"api_post",
       {{"path", "/v1/user/organizations"}},
       "invalid args `body` for command `api_post`: command api_post missing required key body"},
      {"run_sidecar",
       {{"sidecar", "pellix"}, {"args", {"agent", 1}}},
       "invalid args `args` for command `run_sidecar`: invalid type: integer 1, expected a "
       "sequence of strings"},
  };
  for (const Case& c : cases) {
    CommandAnswer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok()) << c.command;
    EXPECT_EQ(answer.error(), c.expected);
  }
  // The rejected set_busy with "true" must not have set busy.
  EXPECT_FALSE(state_.activity.snapshot().busy) << "a rejected set_busy changes nothing";
}

// A folder stands where the log file would be, so reading it fails: without lines the argument
// error comes first, and with lines the error is something other than an argument error.
TEST_F(CommandTable, ALogTailWithoutLinesDoesNotReadTheLog) {
  // A log that cannot be opened would answer an error sentence of its own.
  testing::ScopedEnv kesto("KESTO_HOME", (home_ / "kesto").string());
  std::filesystem::create_directories(home_ / "kesto" / "kestod.log");
  CommandAnswer answer = call("log_tail", json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("invalid args `lines`", 0), 0u);
  CommandAnswer read = call("log_tail", {{"lines", 5}});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().rfind("invalid args", 0), std::string::npos) << read.error();
}

// While busy, exit_check(false) returns true; clearing busy then calls the exit callback once with
// 0.
TEST_F(CommandTable, SetBusyFalseEndsAPendingExitWhenNothingRuns) {
  ASSERT_TRUE(call("set_busy", {{"busy", true}}).ok());
  EXPECT_TRUE(state_.activity.exit_check(false));
  ASSERT_TRUE(call("set_busy", {{"busy", false}}).ok());
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(CommandTable, AutoUpdateRoundTrip) {
  CommandAnswer changed = call("set_auto_update", {{"enabled", false}});
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ((*changed)["auto_update"], false);
  CommandAnswer policy = call("update_policy", json::object());
  // With auto update off, the policy is expected to say auto_update false and silent false and to
  // give the blocker text shown.
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(
      policy->dump(),
      R"({"auto_update":false,"blocker":"Automatic installs are macOS-only for now. Pellix asks before each update.","silent":false})");
}

TEST_F(CommandTable, InstallationCommandsShareTheStoredReport) {
  testing::ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv shell("SHELL", "/bin/bash");

  CommandAnswer state = call("desktop_state", json::object());
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ((*state)["cli_install"]["state"], "pending");
  EXPECT_EQ((*state)["cli_links_present"], false);

  // Nothing was linked: nothing to take back, and linking on launch is off afterwards.
  CommandAnswer removed = call("uninstall_cli", json::object());
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, nlohmann::ordered_json::array());
  EXPECT_EQ(state_.install_state.report().state, LinkState::OptedOut);
  state = call("desktop_state", json::object());
  EXPECT_EQ((*state)["cli_install"]["state"], "opted_out");

  // desktop.json cannot be saved: install_cli stops before linking anything.
  std::filesystem::remove(home_ / ".config/pellix/desktop.json");
  // A folder in place of desktop.json makes saving fail, so install_cli answers "cannot write "
  // before any link folder exists and leaves in_flight at 0.
  std::filesystem::create_directories(home_ / ".config/pellix/desktop.json/in-the-way");
  CommandAnswer installed = call("install_cli", json::object());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().rfind("cannot write ", 0), 0u) << installed.error();
  EXPECT_FALSE(std::filesystem::exists(home_ / ".local/bin"));
  EXPECT_EQ(state_.activity.snapshot().in_flight, 0u);

  // A record with a host_enrollment_id makes remove_local_data refuse.
  testing::write_file(home_ / ".config/pellix/kesto/agents/a/host.json",
                      R"({"host_enrollment_id": "h1"})");
  CommandAnswer refused = call("remove_local_data", json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "this machine is still enrolled; unenroll first");
}

TEST_F(CommandTable, SidecarCommandsThroughTheTable) {
  // pellix agent with no subcommand is refused, and the refusal leaves in_flight at 0.
  CommandAnswer refused =
      call("run_sidecar", {{"sidecar", "pellix"}, {"args", {"agent"}}, {"onEvent", "c1"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Pellix does not run `pellix agent`: not a command the app sends");
  EXPECT_EQ(state_.activity.snapshot().in_flight, 0u);

  // Killing id 4294967295, which no run holds, answers null both times.
  for (int i = 0; i < 2; ++i) {
    CommandAnswer killed = call("kill_sidecar", {{"id", 4294967295u}});
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(*killed, nullptr);
  }
}

TEST_F(CommandTable, RunsThatChangeTheEnrolmentFindThisVersionsCopies) {
  testing::ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  // This version's copies folder must not exist yet, so its creation can be seen later.
  const std::filesystem::path copies = version_bin_dir(take_host_env());
  ASSERT_FALSE(std::filesystem::exists(copies));
  const json unenroll = {{"sidecar", "pellix"}, {"args", {"agent", "unenroll"}}, {"onEvent", "c1"}};

  // While other work holds the settings, the run is refused rather than the window kept waiting.
  std::promise<void> held, release;
  // The holder thread takes the settings lock and keeps it until release is set.
  std::thread holder([&] {
    Result<SettingsLock> lock = SettingsLock::acquire(home_.path());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // With the lock held, the unenroll run answers at once with a try-again message rather than
  // waiting.
  CommandAnswer busy = call("run_sidecar", unenroll);
  // Releasing before join lets the holder end; joining first would never return.
  release.set_value();
  holder.join();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Pellix is still preparing its copy of the tools in " + copies.string() +
                              "; try again in a moment");
  EXPECT_EQ(state_.activity.snapshot().in_flight, 0u);

  // Read-only runs leave the copies alone; one that changes the enrolment makes them first.
  CommandAnswer status =
      call("run_sidecar",
           {{"sidecar", "pellix"}, {"args", {"agent", "status", "--json"}}, {"onEvent", "c"}});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(std::filesystem::exists(copies));
  // The unenroll run creates copies of both tools and records their folder in the settings
  // journal.
  CommandAnswer started = call("run_sidecar", unenroll);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(copies / "pellix"));
  EXPECT_TRUE(std::filesystem::is_regular_file(copies / "kesto"));
  EXPECT_TRUE(load_settings(home_.path())["journal"].dump().find(copies.string()) !=
              std::string::npos);
  // Each started run answers its id, used here to kill it so no process outlives the test.
  for (const CommandAnswer* run : {&status, &started}) {
    ASSERT_TRUE(call("kill_sidecar", {{"id", **run}}).ok());
  }
}

}  // namespace
}  // namespace pellix
