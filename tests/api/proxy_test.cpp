// Both HTTP clients honour the user's proxy settings, except for addresses on this machine.

#include <gtest/gtest.h>

#include "api/fake_proxy.h"
#include "api/http_client.h"
#include "api/https_get.h"
#include "api/local_server.h"
#include "update/update_world.h"

namespace pellix {
namespace {

using testing::FakeProxy;
using testing::LocalServer;
using testing::ProxyEnv;

// Carries a credential, so with_credentials() shows whether any request ever reached the proxy.
HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Authorization", "Bearer local-secret"}};
  request.timeout = std::chrono::seconds(10);
  request.max_body_bytes = 1 << 20;
  return request;
}

TEST(ProxyRule, LoopbackIsReachedDirectlyWhateverTheProxySettings) {
  FakeProxy proxy;
  LocalServer server;
  server.on_request([](const httplib::Request&, httplib::Response& response) {
    response.set_content("from the server", "text/plain");
  });
  const std::string port = std::to_string(server.port());
  const struct {
    const char* variable;
    std::string url;
  } cases[] = {
      {"http_proxy", "http://127.0.0.1:" + port + "/status"},
      {"ALL_PROXY", "http://127.0.0.1:" + port + "/status"},
      {"all_proxy", "http://localhost:" + port + "/status"},
      {"http_proxy", "http://LocalHost:" + port + "/status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.url);
    ProxyEnv env{{c.variable, proxy.url()}};
    Result<HttpResponse> response = http_send(get(c.url));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "from the server");
  }
  // Every case reached the server, and the proxy saw neither a request nor the Authorization
  // header.
  EXPECT_EQ(server.seen().size(), std::size(cases));
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
  EXPECT_EQ(proxy.with_credentials(), 0);
}

// Only the first request goes through the proxy, because .invalid names never resolve. The proxy
// answers that request itself with a redirect to the local server, and the follow-up must go
// direct.
TEST(ProxyRule, ARedirectOntoLoopbackLeavesTheProxy) {
  FakeProxy proxy;
  LocalServer server;
  server.on_request([](const httplib::Request&, httplib::Response& response) {
    response.set_content("landed", "text/plain");
  });
  proxy.on_request([&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", server.base_url() + "/land");
  });
  ProxyEnv env{{"http_proxy", proxy.url()}};

  Result<HttpResponse> response = http_send(get("http://service.invalid/start"));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "landed");
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET http://service.invalid/start"})
      << "a remote address still goes through the proxy";
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].path, "/land");
}

// https_get must tunnel through the proxy for remote hosts and go direct to the local TLS server.
// FakeProxy refuses tunnels, so the remote fetches fail and their results are ignored; only the
// proxy's log counts.
TEST(ProxyRule, HttpsGetKeepsTheProxyForRemoteHostsOnly) {
  FakeProxy proxy;
  testing::LocalHttpsServer server;
  server.on_get([](const httplib::Request&, httplib::Response& response) {
    response.set_content("manifest", "application/json");
  });
  const auto fetch = [&](const std::string& url) {
    std::string body;
    HttpsGetSink sink;
    sink.piece = [&](std::string_view piece) {
      body += piece;
      return true;
    };
    Result<HttpsGetAnswer> answer = https_get(
        {url, std::chrono::seconds(10), 1 << 20, testing::UpdateKeys::get().certificate().string()},
        sink);
    return answer ? body : "failed: " + answer.error();
  };

  for (const char* variable : {"https_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    ProxyEnv env{{variable, proxy.url()}};
    EXPECT_EQ(fetch(server.url("/latest.json")), "manifest");
  }
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});

  {
    ProxyEnv env{{"https_proxy", proxy.url()}};
    (void)fetch("https://updates.invalid/latest.json");
  }
  // The tunnel target carries the default https port, 443, since the address gave none.
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"CONNECT updates.invalid:443"});

  // The user's own exceptions still count beside the loopback ones.
  for (const auto& [variable, list] :
       {std::pair{"NO_PROXY", "example.org,updates.invalid"}, std::pair{"no_proxy", "*"}}) {
    SCOPED_TRACE(list);
    // Both a list naming the host and "*" keep the remote fetch off the proxy, while the local
    // fetch still works.
    ProxyEnv env{{"https_proxy", proxy.url()}, {variable, list}};
    (void)fetch("https://updates.invalid/latest.json");
    EXPECT_EQ(fetch(server.url("/latest.json")), "manifest");
  }
  // Still only the single CONNECT from before: neither exception list sent anything to the proxy.
  EXPECT_EQ(proxy.seen().size(), 1u);
}

}  // namespace
}  // namespace pellix
