/*
 * Tests PageCalls, which takes a message from the page and either answers it, refuses it, or
 * passes it on to a PageHost. RecordingHost stands in for the desktop: under a mutex it logs each
 * operation that reaches it, answers shell operations with a status the test sets, answers updater
 * operations with a fixed version and can block them on a promise, and hands out channels that
 * record their events. Each test sends messages through call() or calls_.handle, then compares the
 * envelope the page would read with what reached the host.
 */
#include "page/page_calls.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace pellix {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Notes what the page asked of the desktop and answers as it is told.
class RecordingHost : public PageHost {
 public:
  void shell_operation(ShellOperation operation, const std::string& argument,
                       StatusReply done) override {
    // Operations are logged by name, so the expected entries read "open_url" or "restart", with an
    // empty argument when the message had none.
    note(std::string(shell_operation_name(operation)), argument);
    done(shell_outcome);
  }
  CommandAnswer updater_operation(UpdaterOperation operation, const json& args,
                                  std::shared_ptr<EventChannel> events) override {
    note("updater:" + std::string(updater_operation_name(operation)), args);
    // The event is sent before the optional wait, so the channel already holds it when the
    // download test reads it.
    if (events) (void)events->send(R"({"event":"Started"})");
    // While hold_updater is set, the call blocks until the test fulfils the promise, which keeps
    // an install in flight long enough to observe.
    if (hold_updater) hold_updater->get_future().wait();
    return ordered_json({{"version", "2.2.0"}});
  }
  std::shared_ptr<EventChannel> open_channel(const std::string& token) override {
    auto channel = std::make_shared<Channel>();
    channels.push_back({token, channel});
    return channel;
  }

  // Sends always succeed and take the channel's own mutex, since updater work runs apart from the
  // test thread.
  struct Channel : EventChannel {
    bool send(const std::string& message) override {
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back(message);
      return true;
    }
    std::mutex mutex;
    std::vector<std::string> sent;
  };

  // Returns a copy taken under the lock, so the test can read the log while a worker may still be
  // adding to it.
  std::vector<json> performed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return performed_;
  }

  Status shell_outcome = ok_status();
  // Not owned: the test that points it at a local promise clears it again before that promise goes
  // out of scope.
  std::promise<void>* hold_updater = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<Channel>>> channels;

 private:
  void note(std::string operation, json argument) {
    std::lock_guard<std::mutex> lock(mutex_);
    performed_.push_back({{"operation", std::move(operation)}, {"argument", std::move(argument)}});
  }
  std::mutex mutex_;
  std::vector<json> performed_;
};

class PageCallsTest : public ::testing::Test {
 protected:
  // The answer as the page reads it.
  PageAnswer call(const json& message) {
    // handle answers through its callback; waiting on the future makes each call finish before the
    // host's log is read.
    std::promise<PageAnswer> answered;
    calls_.handle(message,
                  [&answered](PageAnswer answer) { answered.set_value(std::move(answer)); });
    return answered.get_future().get();
  }

  testing::TempDir home_;
  // HOME points into a fresh temporary directory and KESTO_HOME has no value, so the directory
  // open_path accepts lies under home_.
  testing::ScopedEnv env_home_{"HOME", home_.path().string()};
  testing::ScopedEnv env_kesto_{"KESTO_HOME", std::nullopt};
  AppState state_{[](int) {}};
  TaskPool tasks_;
  RecordingHost host_;
  // Declared last so it is built after the state, task pool and host it refers to, and destroyed
  // before them.
  PageCalls calls_{state_, tasks_, host_};
};

// Every message the page can send, and what it gets back; the window and pellix-web carry these
// same answers.
TEST_F(PageCallsTest, EachMessageGetsItsAnswer) {
  const std::string inside = (home_ / ".config/pellix/logs/kestod.log").string();
  const std::string config = (home_ / ".config/pellix").string();
  struct Case {
    json message;
    std::string envelope;  // what the page receives
    json performed;        // what reached the host; null: nothing
  };
  // The cases cover an unknown command, a permitted one, addresses and paths that pass or fail the
  // checks, operations the page may not call (one with a doubled prefix), and three malformed
  // messages.
  const Case cases[] = {
      {{{"kind", "invoke"}, {"command", "exit_app"}},
       R"({"ok":false,"error":"command exit_app not found"})",
       nullptr},
      {{{"kind", "invoke"}, {"command", "set_busy"}, {"args", {{"busy", true}}}},
       R"({"ok":true,"value":null})",
       nullptr},
      {{{"kind", "shell"}, {"operation", "open_url"}, {"argument", "https://pellix.dev/docs"}},
       R"({"ok":true,"value":null})",
       {{"operation", "open_url"}, {"argument", "https://pellix.dev/docs"}}},
      {{{"kind", "shell"}, {"operation", "open_url"}, {"argument", "file:///etc/passwd"}},
       R"({"ok":false,"error":"Pellix only opens http, https, mailto and tel addresses, not \"file:///etc/passwd\""})",
       nullptr},
      {{{"kind", "shell"}, {"operation", "exit"}},
       R"({"ok":false,"error":"the page is not allowed to call exit"})",
       nullptr},
      {{{"kind", "shell"}, {"operation", "open_path"}, {"argument", inside}},
       R"({"ok":true,"value":null})",
       {{"operation", "open_path"}, {"argument", inside}}},
      {{{"kind", "shell"}, {"operation", "open_path"}, {"argument", config + "/../../.ssh/id"}},
       R"({"ok":false,"error":"Pellix only opens files inside )" + config + R"(, not \")" + config +
           R"(/../../.ssh/id\""})",
       nullptr},
      {{{"kind", "shell"}, {"operation", "reveal"}, {"argument", "logs/kestod.log"}},
       R"({"ok":false,"error":"Pellix only reveals absolute paths, not \"logs/kestod.log\""})",
       nullptr},
      {{{"kind", "shell"}, {"operation", "restart"}},
       R"({"ok":true,"value":null})",
       {{"operation", "restart"}, {"argument", ""}}},
      {{{"kind", "updater"}, {"operation", "check"}, {"args", {{"timeoutMs", 5000}}}},
       R"({"ok":true,"value":{"version":"2.2.0"}})",
       {{"operation", "updater:check"}, {"argument", {{"timeoutMs", 5000}}}}},
      {{{"kind", "updater"}, {"operation", "uninstall"}},
       R"({"ok":false,"error":"the page is not allowed to call updater:uninstall"})",
       nullptr},
      {{{"kind", "updater"}, {"operation", "updater:check"}},
       R"({"ok":false,"error":"the page is not allowed to call updater:updater:check"})",
       nullptr},
      {{{"kind", "exit"}},
       R"({"ok":false,"error":")" + std::string(kNotUnderstood) + R"("})",
       nullptr},
      {{{"command", "desktop_state"}},
       R"({"ok":false,"error":")" + std::string(kNotUnderstood) + R"("})",
       nullptr},
      {json::array({"invoke"}), R"({"ok":false,"error":")" + std::string(kNotUnderstood) + R"("})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    const std::size_t before = host_.performed().size();
    const PageAnswer answer = call(c.message);
    EXPECT_EQ(page_envelope(answer.result), c.envelope);
    // understood is false exactly when the error is kNotUnderstood; a refused but well-formed
    // message still counts as understood.
    EXPECT_EQ(answer.understood, c.envelope.find(kNotUnderstood) == std::string::npos);
    const std::vector<json> performed = host_.performed();
    // A null expectation means the call was refused or answered before the host, so the log must
    // not grow.
    if (c.performed.is_null()) {
      EXPECT_EQ(performed.size(), before) << "a refused call reached the desktop";
    } else {
      ASSERT_EQ(performed.size(), before + 1);
      EXPECT_EQ(performed.back(), c.performed);
    }
  }
  // The earlier set_busy case changed state_ directly, without going through the host.
  EXPECT_TRUE(state_.activity.snapshot().busy) << "commands act on the program's own state";
}

TEST_F(PageCallsTest, TheHostsRefusalReachesThePage) {
  host_.shell_outcome = fail("no file manager answered");
  const PageAnswer answer =
      call({{"kind", "shell"}, {"operation", "reveal"}, {"argument", "/tmp"}});
  // answer.call names the shell operation, and the host's own failure text reaches the page
  // unchanged.
  EXPECT_EQ(answer.call, "reveal");
  EXPECT_EQ(page_envelope(answer.result), R"({"ok":false,"error":"no file manager answered"})");
}

// A run's and a download's events go to the channel of the page's token; a run without a usable
// one starts nothing.
TEST_F(PageCallsTest, EventsGoToTheChannelOfThePagesToken) {
  // Having no onEvent, a number, or an empty string each make run_sidecar fail; afterwards nothing
  // is running and no channel was opened.
  for (const json& on_event : {json(), json(7), json("")}) {
    json args = {{"sidecar", "pellix"}, {"args", {"agent", "status", "--json"}}};
    if (!on_event.is_null()) args["onEvent"] = on_event;
    const PageAnswer answer =
        call({{"kind", "invoke"}, {"command", "run_sidecar"}, {"args", args}});
    EXPECT_FALSE(answer.result.ok()) << on_event;
  }
  EXPECT_EQ(state_.running.size(), 0u);
  EXPECT_TRUE(host_.channels.empty());

  // A download with a usable token opens exactly one channel under that token, and the host's
  // Started event arrives on it.
  const PageAnswer answer = call({{"kind", "updater"},
                                  {"operation", "download"},
                                  {"args", {{"rid", 1}, {"onEvent", "ch-9"}}}});
  ASSERT_TRUE(answer.result.ok()) << answer.result.error();
  ASSERT_EQ(host_.channels.size(), 1u);
  EXPECT_EQ(host_.channels[0].first, "ch-9");
  EXPECT_EQ(host_.channels[0].second->sent, std::vector<std::string>{R"({"event":"Started"})"});
}

// An install holds a quit back until it has answered; a check does not.
TEST_F(PageCallsTest, AnInstallCountsAsWorkInFlightUntilItAnswers) {
  for (const char* operation : {"install", "download_and_install", "check"}) {
    SCOPED_TRACE(operation);
    std::promise<void> release;
    host_.hold_updater = &release;
    std::promise<PageAnswer> answered;
    calls_.handle({{"kind", "updater"}, {"operation", operation}, {"args", {{"rid", 1}}}},
                  [&answered](PageAnswer answer) { answered.set_value(std::move(answer)); });
    // Spins until the host has logged this operation, so in_flight is read while the host is still
    // blocked: 1 for both installs, 0 for check.
    while (host_.performed().empty() ||
           host_.performed().back()["operation"] != std::string("updater:") + operation) {
      std::this_thread::yield();
    }
    const bool installs = std::string(operation) != "check";
    EXPECT_EQ(state_.activity.snapshot().in_flight, installs ? 1u : 0u);
    release.set_value();
    EXPECT_TRUE(answered.get_future().get().result.ok());
    host_.hold_updater = nullptr;
    // The hold ends right after the answer, on the worker.
    for (int spins = 0; state_.activity.snapshot().in_flight != 0 && spins < 100'000; ++spins) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(state_.activity.snapshot().in_flight, 0u);
  }
}

}  // namespace
}  // namespace pellix
