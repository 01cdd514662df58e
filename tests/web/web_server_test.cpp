#include "web/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace pellix {
namespace {

using nlohmann::json;

// Pages left open in a browser each keep a long poll waiting. However many there are, the calls
// of the page in front of the user still find a worker.
TEST(WebServer, WaitingPollsLeaveWorkersForTheCalls) {
  testing::TempDir home;
  testing::ScopedEnv env_home{"HOME", home.path().string()};
  testing::ScopedEnv env_kesto{"KESTO_HOME", std::nullopt};
  AppState state{[](int) {}};
  TaskPool tasks;
  WebCalls calls(state, tasks);
  const std::string token(64, 'a');
  WebServer server(calls, {.assets = {},
                           .token = token,
                           .transport_script = "",
                           .poll_wait = std::chrono::minutes(10)});
  Result<int> port = server.bind(0);
  ASSERT_TRUE(port.ok()) << port.error();
  std::thread serving([&] { server.serve(); });
  const httplib::Headers headers{{"X-Pellix-Token", token}};

  // One page at a time, each once the one before is seen waiting or turned away (or every worker
  // is taken): the server's listen queue is short, and a burst of connections would stall in it.
  constexpr std::size_t kPages = 40, kWorkers = 32;
  std::atomic<std::size_t> busy = 0;
  std::vector<std::thread> pages;
  for (std::size_t page = 0; page < kPages; ++page) {
    pages.emplace_back([&, page] {
      httplib::Client client("127.0.0.1", *port);
      client.set_read_timeout(std::chrono::minutes(15));
      const json body = {{"page", "web-" + std::to_string(page)}, {"after", 0}};
      httplib::Result answer = client.Post("/api/events", headers, body.dump(), "application/json");
      if (answer && json::parse(answer->body, nullptr, false).value("busy", false)) ++busy;
    });
    for (int tries = 0; tries < 3000 && calls.polls_waiting() + busy < std::min(page + 1, kWorkers);
         ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(std::chrono::seconds(20));
  const json call = {{"command", "update_policy"}, {"args", json::object()}};
  httplib::Result answer = client.Post("/api/invoke", headers, call.dump(), "application/json");
  ASSERT_TRUE(answer) << "the call found no worker to answer it";
  EXPECT_EQ(json::parse(answer->body, nullptr, false)["ok"], true) << answer->body;
  for (int tries = 0; tries < 3000 && calls.polls_waiting() + busy < kPages; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(calls.polls_waiting() + busy, kPages) << "a poll was neither waiting nor turned away";
  EXPECT_GT(busy.load(), 0u) << "every poll was left waiting";

  server.stop();
  for (std::thread& page : pages) page.join();
  serving.join();
}

}  // namespace
}  // namespace pellix
