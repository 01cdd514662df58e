// The WinHTTP client against two local servers (two origins) that tests/shell/wine_tests.sh
// starts on the host's 127.0.0.1 (tests/shell/http_test_servers.py).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "api/http_client.h"
#include "api/url_origin.h"
#include "platform/env.h"

namespace pellix {
namespace {

using nlohmann::json;

// When the variable is missing, this records a failure but still returns a fallback address, so
// the test goes on and fails at the request instead of stopping here.
std::string server(const char* variable) {
  std::optional<std::string> base = env_text(variable);
  if (!base)
    ADD_FAILURE() << variable << " is not set: run the tests through tests/shell/wine_tests.sh";
  return base.value_or("http://127.0.0.1:9");
}

// No headers or body; 20 seconds overall and a 1 MiB body limit (1 << 20).
HttpRequest request(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = std::chrono::seconds(20);
  r.max_body_bytes = 1 << 20;
  return r;
}

// On a failed request this records the failure and returns an empty object, so the caller's
// lookups compare against null values and fail as expectations.
json echoed(const Result<HttpResponse>& response) {
  EXPECT_TRUE(response) << response.error();
  if (!response) return json::object();
  EXPECT_EQ(response->status, 200);
  return json::parse(response->body);
}

TEST(WinHttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  HttpRequest post = request("POST", server("PELLIX_TEST_HTTP_A") + "/echo?x=1");
  post.headers = {{"Authorization", "Bearer t0ken"}, {"Content-Type", "application/json"}};
  post.body = "{\n  \"a\": 1\n}";
  Result<HttpResponse> answer = http_send(post);
  json seen = echoed(answer);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/echo?x=1");
  EXPECT_EQ(seen["body"], "{\n  \"a\": 1\n}");
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer t0ken");
  EXPECT_EQ(answer->content_type, "application/json");
}

// called stays false, which shows the request is refused before the check would run. The fixed
// error text tells the caller that nothing reached the server.
TEST(WinHttpClient, ALoopbackServerThatMustBeCheckedGetsNothing) {
  // The owner of a connection's far end cannot be looked up before sending here.
  HttpRequest get = request("GET", server("PELLIX_TEST_HTTP_A") + "/echo");
  get.headers = {{"Authorization", "Bearer t0ken"}};
  bool called = false;
  get.check_loopback_server = [&](const TcpConnection&) {
    called = true;
    return ok_status();
  };
  Result<HttpResponse> answer = http_send(get);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "this system cannot tell which account the server at 127.0.0.1 belongs to; nothing "
            "was sent to it");
  EXPECT_FALSE(called);
}

// A 307 to the second server keeps the method and body but drops Authorization and Cookie, while
// an ordinary header such as X-Other stays. Header names are looked up in lower case, as the echo
// reports them.
TEST(WinHttpClient, CredentialsStayWithTheFirstOriginAndRedirectsChangeTheMethod) {
  const std::string a = server("PELLIX_TEST_HTTP_A");
  const std::string b = server("PELLIX_TEST_HTTP_B");
  HttpRequest post = request("POST", a + "/redirect/307?to=" + b + "/echo");
  post.headers = {{"Authorization", "Bearer t0ken"}, {"Cookie", "c=1"}, {"X-Other", "kept"}};
  post.body = "payload";
  json other = echoed(http_send(post));
  EXPECT_EQ(other["method"], "POST");
  EXPECT_EQ(other["body"], "payload");
  EXPECT_FALSE(other["headers"].contains("authorization"));
  EXPECT_FALSE(other["headers"].contains("cookie"));
  EXPECT_EQ(other["headers"]["x-other"], "kept");

  // Same origin, relative address: the token goes along; 302 turns the POST into a GET.
  post.url = a + "/redirect/302?to=/echo";
  json same = echoed(http_send(post));
  EXPECT_EQ(same["method"], "GET");
  EXPECT_EQ(same["body"], "");
  EXPECT_EQ(same["headers"]["authorization"], "Bearer t0ken");
}

// The ftp target must fail with an error that names the scheme. The same request with
// follow_redirects off returns the 302 itself.
TEST(WinHttpClient, RedirectLimitsAndRefusals) {
  const std::string a = server("PELLIX_TEST_HTTP_A");
  HttpRequest get = request("GET", a + "/redirect/302?to=ftp://127.0.0.1/file");
  Result<HttpResponse> ftp = http_send(get);
  ASSERT_FALSE(ftp);
  EXPECT_NE(ftp.error().find("ftp"), std::string::npos) << ftp.error();

  get.follow_redirects = false;
  Result<HttpResponse> unfollowed = http_send(get);
  ASSERT_TRUE(unfollowed) << unfollowed.error();
  EXPECT_EQ(unfollowed->status, 302);

  // /loop must stop at the redirect limit with the same text the redirect check produces.
  Result<HttpResponse> loop = http_send(request("GET", a + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().find("Maximum (10) redirects followed"), std::string::npos)
      << loop.error();
}

// With a 64-byte limit, the 100-byte answers set body_too_large and leave the body empty. The
// 64-byte answers come back whole, through both the /big and /stream paths.
TEST(WinHttpClient, BodiesLongerThanTheLimitAreRefused) {
  const std::string a = server("PELLIX_TEST_HTTP_A");
  struct Case {
    std::string path;
    bool too_large;
  };
  for (const Case& c : {Case{"/big/100", true}, Case{"/stream/100", true}, Case{"/big/64", false},
                        Case{"/stream/64", false}}) {
    HttpRequest get = request("GET", a + c.path);
    get.max_body_bytes = 64;
    Result<HttpResponse> answer = http_send(get);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(answer->body_too_large, c.too_large) << c.path;
    EXPECT_EQ(answer->body, c.too_large ? "" : std::string(64, 'x')) << c.path;
  }
}

// With a 1-second limit, the call must end in under 4 seconds against /slow. The margin leaves
// room for setup and still shows the limit covers the whole request.
TEST(WinHttpClient, TheTimeLimitCoversTheWholeRequest) {
  HttpRequest slow = request("GET", server("PELLIX_TEST_HTTP_A") + "/slow");
  slow.timeout = std::chrono::seconds(1);
  const auto begin = std::chrono::steady_clock::now();
  Result<HttpResponse> answer = http_send(slow);
  EXPECT_FALSE(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

TEST(WinHttpClient, BadAddressesAndHeadersFailBeforeSending) {
  // WinHTTP's errors in its own words, not "Unknown error"
  Result<UrlOrigin> unreadable = url_origin("not an address");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("the address not an address cannot be read: "))
      << unreadable.error();
  // Searching for "nknown error" catches both "Unknown" and "unknown" in the error text.
  EXPECT_EQ(unreadable.error().find("nknown error"), std::string::npos) << unreadable.error();
  EXPECT_FALSE(http_send(request("GET", "not an address")));
  EXPECT_FALSE(http_send(request("GET", "ftp://127.0.0.1/")));
  HttpRequest split = request("GET", server("PELLIX_TEST_HTTP_A") + "/echo");
  // A header value containing CR LF is refused before sending, and the error names the header.
  split.headers = {{"X-Evil", "a\r\nInjected: yes"}};
  Result<HttpResponse> refused = http_send(split);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the request header X-Evil contains a line break");
}

}  // namespace
}  // namespace pellix
