#include "web/web_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace pellix {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

class WebCallsTest : public ::testing::Test {
 protected:
  json parsed(const WebAnswer& answer) { return json::parse(answer.body, nullptr, false); }

  testing::TempDir home_;
  testing::ScopedEnv env_home_{"HOME", home_.path().string()};
  testing::ScopedEnv env_kesto_{"KESTO_HOME", std::nullopt};
  AppState state_{[](int) {}};
  TaskPool tasks_;
  WebCalls calls_{state_, tasks_};
};

// The window's permission set decides; only what it lets through is recorded, never performed.
TEST_F(WebCallsTest, ShellAndUpdaterOperationsAreCheckedThenRecorded) {
  const std::string inside = (home_ / ".config/pellix/logs/kestod.log").string();
  struct Case {
    const char* path;
    json body;
    std::string error;  // empty: granted
  };
  const Case cases[] = {
      {"shell", {{"operation", "open_url"}, {"argument", "https://pellix.dev/docs"}}, ""},
      {"shell",
       {{"operation", "open_url"}, {"argument", "file:///etc/passwd"}},
       "Pellix only opens http, https, mailto and tel addresses, not \"file:///etc/passwd\""},
      {"shell", {{"operation", "exit"}}, "the page is not allowed to call exit"},
      {"shell", {{"operation", "open_path"}, {"argument", inside}}, ""},
      {"shell",
       {{"operation", "open_path"}, {"argument", "/etc/passwd"}},
       "Pellix only opens files inside " + (home_ / ".config/pellix").string() +
           ", not \"/etc/passwd\""},
      {"shell", {{"operation", "restart"}}, ""},
      {"updater", {{"operation", "check"}, {"args", {{"timeoutMs", 5000}}}}, ""},
      {"updater", {{"operation", "release"}, {"args", {{"rid", 3}}}}, ""},
      {"updater",
       {{"operation", "uninstall"}},
       "the page is not allowed to call updater:uninstall"},
  };
  for (const Case& c : cases) {
    const WebAnswer answer = std::string(c.path) == "shell" ? calls_.shell(c.body.dump())
                                                            : calls_.updater(c.body.dump());
    EXPECT_EQ(answer.status, 200);
    const json reply = parsed(answer);
    if (c.error.empty()) {
      EXPECT_EQ(reply, json({{"ok", true}, {"value", nullptr}})) << c.body;
    } else {
      EXPECT_EQ(reply, json({{"ok", false}, {"error", c.error}})) << c.body;
    }
  }
  EXPECT_EQ(parsed(calls_.recorded()),
            json::parse(R"([{"operation":"open_url","argument":"https://pellix.dev/docs"},
                            {"operation":"open_path","argument":")" +
                        inside + R"("},
                            {"operation":"restart","argument":""},
                            {"operation":"updater:check","argument":{"timeoutMs":5000}},
                            {"operation":"updater:release","argument":{"rid":3}}])"));
}

TEST_F(WebCallsTest, CommandsAnswerThroughTheTableInTheWindowsEnvelope) {
  const json unknown = parsed(calls_.invoke(R"({"command":"exit_app","args":{}})"));
  EXPECT_EQ(unknown, json({{"ok", false}, {"error", "command exit_app not found"}}));

  const json busy = parsed(calls_.invoke(R"({"command":"set_busy","args":{"busy":true}})"));
  EXPECT_EQ(busy, json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(state_.activity.snapshot().busy) << "the same state objects as the window";

  const json policy = parsed(calls_.invoke(R"({"command":"update_policy"})"));
  ASSERT_EQ(policy["ok"], true) << policy;
  EXPECT_TRUE(policy["value"]["auto_update"].is_boolean());
}

TEST_F(WebCallsTest, BodiesThatAreNotTheExpectedObjectAreRefused) {
  const json refusal = {{"ok", false},
                        {"error", "the page sent a message the program does not understand"}};
  for (const char* body : {"", "[]", "{", "\"invoke\"", "null"}) {
    for (const WebAnswer& answer :
         {calls_.invoke(body), calls_.shell(body), calls_.updater(body), calls_.close_channel(body),
          calls_.events(body, milliseconds(0))}) {
      EXPECT_EQ(answer.status, 400) << body;
      EXPECT_EQ(parsed(answer), refusal) << body;
    }
  }
  for (const char* body : {R"({"after":-1})", R"({"after":"3"})", R"({"after":1.5})"}) {
    EXPECT_EQ(calls_.events(body, milliseconds(0)).status, 400) << body;
  }
  EXPECT_EQ(calls_.close_channel(R"({"channel":7})").status, 400);
  EXPECT_EQ(parsed(calls_.recorded()), json::array()) << "nothing refused is recorded";
}

// A run needs a channel the page can poll; without one nothing starts.
TEST_F(WebCallsTest, ARunWithoutAUsableChannelIsRefusedAndStartsNothing) {
  for (const json& on_event : {json(), json(7), json("")}) {
    json args = {{"sidecar", "pellix"}, {"args", {"agent", "status", "--json"}}};
    if (!on_event.is_null()) args["onEvent"] = on_event;
    const json reply =
        parsed(calls_.invoke(json({{"command", "run_sidecar"}, {"args", args}}).dump()));
    EXPECT_EQ(reply["ok"], false) << on_event;
  }
  EXPECT_EQ(state_.running.size(), 0u);
}

}  // namespace
}  // namespace pellix
