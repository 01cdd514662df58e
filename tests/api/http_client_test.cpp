#include "api/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/local_server.h"

namespace pellix {
namespace {

using ::testing::HasSubstr;
using testing::LocalServer;
using testing::SeenRequest;

// The body every POST carries. Tests compare the server's copy with it to tell whether a redirect
// kept the body.
constexpr const char* kBody = "{\"a\": 1}";

// Carries two credentials (Authorization, Cookie) beside two ordinary headers, so redirect tests
// can see which kind is dropped. The 1 MiB limit is far above anything these servers send.
HttpRequest post_to(const std::string& url) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer secret-value"},
                     {"Cookie", "session=secret-cookie"},
                     {"User-Agent", "pellix-desktop"},
                     {"Content-Type", "application/json"}};
  request.body = kBody;
  request.timeout = std::chrono::seconds(10);
  request.max_body_bytes = 1 << 20;
  return request;
}

// The location is copied into the closure, so the reply outlives the caller's string. The default
// 307 keeps method and body, as RedirectStatusDecidesMethodAndBody shows.
LocalServer::Reply redirect_to(std::string location, int status = 307) {
  return [location, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  };
}

// Answers by path: a redirect for the paths in `redirects`, "done" for everything else.
LocalServer::Reply route(std::vector<std::pair<std::string, std::string>> redirects) {
  // The list is captured by value, so the reply stays valid after the caller's vector goes. A path
  // with no entry, including every path when the list is empty, gets 200 "done".
  return [redirects](const httplib::Request& request, httplib::Response& response) {
    for (const auto& [path, location] : redirects) {
      // Builds a fresh redirect reply and calls it at once; returning its void result ends the
      // handler before "done" is set.
      if (request.path == path) return redirect_to(location)(request, response);
    }
    response.set_content("done", "text/plain");
  };
}

// Comparing the checked connection's client port with the remote_port the server recorded shows
// that the check saw the connection that carried the request, not a separate one.
TEST(HttpClient, ALoopbackServerIsCheckedOnTheConnectionThatCarriesTheRequest) {
  LocalServer server;
  std::vector<int> client_ports;  // as the server saw them
  server.on_request([&](const httplib::Request& request, httplib::Response& response) {
    client_ports.push_back(request.remote_port);
    response.set_content("done", "text/plain");
  });
  std::vector<TcpConnection> checked;
  HttpRequest request = post_to(server.base_url() + "/a");
  request.check_loopback_server = [&](const TcpConnection& connection) {
    checked.push_back(connection);
    return ok_status();
  };
  Result<HttpResponse> passed = http_send(request);
  ASSERT_TRUE(passed.ok()) << passed.error();
  ASSERT_EQ(checked.size(), 1u);
  ASSERT_EQ(client_ports.size(), 1u);
  EXPECT_EQ(checked[0].client.port, client_ports[0]) << "the check saw another connection";
  EXPECT_EQ(checked[0].server.port, server.port());
  EXPECT_EQ(endpoint_text(checked[0].server), "127.0.0.1:" + std::to_string(server.port()));

  // Every hop of a chain is checked; a refusal sends nothing and is the request's error.
  server.on_request(route({{"/first", "/second"}}));
  // Only the second check fails, and that is the one for the hop to /second. So seen() ends up
  // holding the earlier /a and /first, and nothing for /second.
  int checks = 0;
  request = post_to(server.base_url() + "/first");
  request.check_loopback_server = [&](const TcpConnection&) -> Status {
    if (++checks == 2) return fail("the server is not ours");
    return ok_status();
  };
  Result<HttpResponse> refused = http_send(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the server is not ours");
  EXPECT_EQ(checks, 2);
  ASSERT_EQ(server.seen().size(), 2u) << "one request before, one at the first hop";
  EXPECT_EQ(server.seen()[1].path, "/first");
}

// Credentials are expected only while every hop stays on a's exact origin. "localhost" with a's
// port counts as another origin because the host text differs, and a chain that leaves a and comes
// back still arrives without them.
TEST(HttpClient, CredentialsStayWithTheFirstOrigin) {
  struct Case {
    const char* name;
    std::function<void(LocalServer& a, LocalServer& b)> set_up;  // the chain starts at a/start
    bool final_on_b;
    bool credentials_kept;
  };
  const Case cases[] = {
      {"same origin, relative location",
       [](LocalServer& a, LocalServer&) {
         a.on_request(route({{"/start", "/final"}}));
       },
       false, true},
      {"same port, host spelled differently",
       [](LocalServer& a, LocalServer&) {
         a.on_request(
             route({{"/start", "http://localhost:" + std::to_string(a.port()) + "/final"}}));
       },
       false, false},
      {"other port",
       [](LocalServer& a, LocalServer& b) {
         a.on_request(route({{"/start", b.base_url() + "/final"}}));
       },
       true, false},
      {"other port and back again",
       [](LocalServer& a, LocalServer& b) {
         a.on_request(route({{"/start", b.base_url() + "/bounce"}}));
         b.on_request(route({{"/bounce", a.base_url() + "/final"}}));
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh servers per case keep ports and seen() lists apart. b gets a plain route first, so
    // cases that never set it still answer "done".
    LocalServer a, b;
    b.on_request(route({}));
    c.set_up(a, b);

    Result<HttpResponse> response = http_send(post_to(a.base_url() + "/start"));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");

    // Only the last request is inspected, on whichever server the case says ended the chain.
    const std::vector<SeenRequest> seen = (c.final_on_b ? b : a).seen();
    ASSERT_FALSE(seen.empty());
    const SeenRequest& last = seen.back();
    EXPECT_EQ(last.path, "/final");
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, kBody);
    EXPECT_EQ(last.header("User-Agent"), "pellix-desktop");
    EXPECT_EQ(last.has_header("Authorization"), c.credentials_kept);
    EXPECT_EQ(last.has_header("Cookie"), c.credentials_kept);
  }
}

// 301, 302 and 303 turn the POST into a GET with no body and no Content-Type, while 307 and 308
// repeat it unchanged. Authorization stays in every case because the redirect stays on one origin.
TEST(HttpClient, RedirectStatusDecidesMethodAndBody) {
  const struct {
    int status;
    const char* method;
    bool body_kept;
  } cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false},
      {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LocalServer server;
    server.on_request([&](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/start") return redirect_to("/next", c.status)(request, response);
      response.set_content("done", "text/plain");
    });
    Result<HttpResponse> response = http_send(post_to(server.base_url() + "/start"));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "done");
    const std::vector<SeenRequest> seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, c.method);
    EXPECT_EQ(seen[1].body, c.body_kept ? kBody : "");
    EXPECT_EQ(seen[1].has_header("Content-Type"), c.body_kept);
    EXPECT_TRUE(seen[1].has_header("Authorization"));
  }
}

// With follow_redirects off, the 302 is the successful result, and only /start reaches the server.
TEST(HttpClient, UnfollowedRedirectIsTheAnswer) {
  LocalServer server;
  server.on_request(redirect_to("/next", 302));
  HttpRequest request = post_to(server.base_url() + "/start");
  request.follow_redirects = false;
  Result<HttpResponse> response = http_send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.seen().size(), 1u);
}

// The error texts come from the transfer layer underneath, so only a key phrase is matched.
TEST(HttpClient, BadRedirectsFail) {
  {
    LocalServer server;
    server.on_request(redirect_to("ftp://127.0.0.1/file"));
    Result<HttpResponse> response = http_send(post_to(server.base_url() + "/start"));
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error(), HasSubstr("Unsupported protocol"));
  }
  {
    LocalServer server;
    server.on_request(redirect_to("/again"));
    Result<HttpResponse> response = http_send(post_to(server.base_url() + "/start"));
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error(), HasSubstr("Number of redirects hit maximum amount"));
    // /again redirects to itself, so the first request plus kMaxHttpRedirects followed hops reach
    // the server: 11 when the limit is 10.
    EXPECT_EQ(server.seen().size(), static_cast<std::size_t>(kMaxHttpRedirects) + 1);
  }
}

// A body of exactly kLimit bytes is accepted and one byte more is not, both with Content-Length
// and chunked. Going over the limit is not an error: the call succeeds with body_too_large set and
// an empty body.
TEST(HttpClient, BodyLongerThanTheLimitFailsTheRead) {
  constexpr std::size_t kLimit = 1000;
  const struct {
    bool chunked;  // no Content-Length, so only the bytes read can tell
    std::size_t size;
    bool too_large;
  } cases[] = {
      {false, kLimit, false},
      {false, kLimit + 1, true},
      {true, kLimit, false},
      {true, kLimit + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.chunked ? "chunked " : "sized ") << c.size);
    LocalServer server;
    const std::string body(c.size, 'x');
    server.on_request([&](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      if (!c.chunked) return response.set_content(body, "text/plain");
      response.set_chunked_content_provider(
          "text/plain", [&body](std::size_t offset, httplib::DataSink& sink) {
            // Small pieces, so the limit is crossed in the middle of the reading.
            if (offset < body.size()) {
              // With 300-byte pieces, 1001 bytes arrive as 300, 300, 300 and 101, so only the last
              // piece crosses the 1000-byte limit.
              sink.write(body.data() + offset, std::min<std::size_t>(300, body.size() - offset));
            } else {
              // Once offset reaches the size, done() ends the chunked stream; returning true keeps
              // the provider running until then.
              sink.done();
            }
            return true;
          });
    });
    HttpRequest request = post_to(server.base_url() + "/big");
    request.max_body_bytes = kLimit;
    Result<HttpResponse> response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_too_large, c.too_large);
    EXPECT_EQ(response->body, c.too_large ? "" : body);
  }
}

}  // namespace
}  // namespace pellix
