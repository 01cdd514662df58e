/*
 * Drives WebCalls directly, without HTTP, against an AppState and TaskPool built in a temporary
 * HOME with KESTO_HOME unset. Each method takes the raw request body as a string and returns a
 * WebAnswer whose status and JSON body the tests read. Shell and updater calls that are let
 * through show up only in recorded(), in the order they were made. The fixture members are
 * declared in the order they must be built: the temporary folder before the HOME override, and the
 * state and pool before the WebCalls that is given them.
 */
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

// The page's calls decide (their own tests hold every case); what they let through is recorded
// here, never performed.
TEST_F(WebCallsTest, GrantedOperationsAreRecordedInsteadOfPerformed) {
  // A file under the fixture's HOME, which open_path lets through.
  const std::string inside = (home_ / ".config/pellix/logs/kestod.log").string();
  EXPECT_EQ(calls_.shell(R"({"operation":"open_path","argument":")" + inside + R"("})").status,
            200);
  const WebAnswer refused = calls_.shell(R"({"operation":"open_url","argument":"file:///"})");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(parsed(refused)["ok"], false);
  // An operation sent with no argument is recorded with an empty string as its argument.
  EXPECT_EQ(parsed(calls_.shell(R"({"operation":"restart"})")),
            json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(parsed(calls_.updater(R"({"operation":"check","args":{"timeoutMs":5000}})")),
            json({{"ok", true}, {"value", nullptr}}))
      << "no update is ever offered";
  EXPECT_EQ(parsed(calls_.recorded()),
            json::parse(R"([{"operation":"open_path","argument":")" + inside + R"("},
                            {"operation":"restart","argument":""},
                            {"operation":"updater:check","argument":{"timeoutMs":5000}}])"));
}

TEST_F(WebCallsTest, CommandsAnswerThroughTheTableInTheWindowsEnvelope) {
  const json unknown = parsed(calls_.invoke(R"({"command":"exit_app","args":{}})"));
  // A name missing from the table fails inside the envelope, and the message names the command.
  EXPECT_EQ(unknown, json({{"ok", false}, {"error", "command exit_app not found"}}));

  const json busy = parsed(calls_.invoke(R"({"command":"set_busy","args":{"busy":true}})"));
  EXPECT_EQ(busy, json({{"ok", true}, {"value", nullptr}}));
  // The command changed the same AppState the fixture owns.
  EXPECT_TRUE(state_.activity.snapshot().busy) << "the same state objects as the window";

  // A call that leaves out "args" entirely is still answered.
  const json policy = parsed(calls_.invoke(R"({"command":"update_policy"})"));
  ASSERT_EQ(policy["ok"], true) << policy;
  EXPECT_TRUE(policy["value"]["auto_update"].is_boolean());
}

TEST_F(WebCallsTest, BodiesThatAreNotTheExpectedObjectAreRefused) {
  const json refusal = {{"ok", false},
                        {"error", "the page sent a message the program does not understand"}};
  // An empty body, an array, a cut-off object, a string and null are all refused by every endpoint
  // with status 400 and the same envelope. Events gets a zero wait, so it cannot block.
  for (const char* body : {"", "[]", "{", "\"invoke\"", "null"}) {
    for (const WebAnswer& answer :
         {calls_.invoke(body), calls_.shell(body), calls_.updater(body), calls_.close_channel(body),
          calls_.events(body, milliseconds(0))}) {
      EXPECT_EQ(answer.status, 400) << body;
      EXPECT_EQ(parsed(answer), refusal) << body;
    }
  }
  // "after" must be a non-negative integer, not a string or a fraction, and "page" must be present
  // and a string.
  for (const char* body :
       {R"({"page":"web-1","after":-1})", R"({"page":"web-1","after":"3"})",
        R"({"page":"web-1","after":1.5})", R"({"after":0})", R"({"page":7,"after":0})"}) {
    EXPECT_EQ(calls_.events(body, milliseconds(0)).status, 400) << body;
  }
  EXPECT_EQ(calls_.close_channel(R"({"channel":7})").status, 400);
  // Not one of the refused bodies above reached the record.
  EXPECT_EQ(parsed(calls_.recorded()), json::array()) << "nothing refused is recorded";
}

}  // namespace
}  // namespace pellix
