/*
 * Checks probe_daemon against a local test server. A record without an integer port or a string
 * token gives a null status before any request is made. The probe goes straight to the daemon even
 * when proxy variables are set. A daemon that answers later than the time limit also gives a null
 * status.
 */
#include "sidecar/collector_probe.h"

#include <gtest/gtest.h>

#include "api/fake_proxy.h"
#include "api/local_server.h"

namespace pellix {
namespace {

using nlohmann::json;

// Each record fails on the port (missing, negative, a string, fractional) or on the token
// (missing, a number). The last two records carry the live daemon's port, so only their token
// makes them unusable.
TEST(CollectorProbe, NoProbeWithoutAUsablePortOrToken) {
  testing::LocalServer daemon;
  for (const json& record :
       {json{{"host_enrollment_id", "h"}, {"local_token", "t"}},
        json{{"host_enrollment_id", "h"}, {"local_token", "t"}, {"port", -1}},
        json{{"host_enrollment_id", "h"}, {"local_token", "t"}, {"port", "8080"}},
        json{{"host_enrollment_id", "h"}, {"local_token", "t"}, {"port", 1.5}},
        json{{"host_enrollment_id", "h"}, {"port", daemon.port()}},
        json{{"host_enrollment_id", "h"}, {"local_token", 5}, {"port", daemon.port()}}}) {
    EXPECT_EQ(probe_daemon(record).status, nullptr) << record.dump();
  }
  // The daemon saw no request, so every rejection happened before a connection was opened.
  EXPECT_TRUE(daemon.seen().empty());
}

TEST(CollectorProbe, TheProbeNeverGoesThroughAProxy) {
  testing::LocalServer daemon;
  testing::FakeProxy proxy;
  daemon.on_request([](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"uptime_s":7})", "application/json");
  });
  const json record = {{"port", daemon.port()}, {"local_token", "local-SECRET"}};
  for (const char* variable : {"http_proxy", "ALL_PROXY", "all_proxy"}) {
    // Each variable is set alone inside its own scope, so a failure names the one that leaked
    // through.
    SCOPED_TRACE(variable);
    testing::ProxyEnv env{{variable, proxy.url()}};
    EXPECT_EQ(probe_daemon(record).status.dump(), R"({"uptime_s":7})");
  }
  // One probe per variable reached the daemon directly, and the proxy saw neither a request nor
  // credentials.
  EXPECT_EQ(daemon.seen().size(), 3u);
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
  EXPECT_EQ(proxy.with_credentials(), 0);
}

TEST(CollectorProbe, ASlowDaemonCostsAtMostTheLimit) {
  testing::LocalServer daemon;
  daemon.on_request([&](const httplib::Request&, httplib::Response& response) {
    // Holds the answer until release(), so the probe must give up at its 200 ms limit and return a
    // null status.
    daemon.wait_for_release();
    response.set_content("{}", "application/json");
  });
  EXPECT_EQ(
      probe_daemon({{"port", daemon.port()}, {"local_token", "t"}}, std::chrono::milliseconds(200))
          .status,
      nullptr);
  // Unblocks the handler held above once the probe has already returned.
  daemon.release();
}

}  // namespace
}  // namespace pellix
