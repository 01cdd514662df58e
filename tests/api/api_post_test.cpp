#include "api/api_post.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/fake_proxy.h"
#include "api/local_server.h"
#include "support/foreign_listener.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

using ::testing::HasSubstr;
using testing::LocalServer;
using ::testing::Not;
using testing::ScopedEnv;
using testing::SeenRequest;
using testing::TempDir;
using testing::write_file;

constexpr const char* kToken = "tok-3f9a-secret";
constexpr const char* kOrganizations = "/v1/user/organizations";
constexpr const char* kWorkspaces = "/v1/user/workspaces";
constexpr std::size_t kTenMiB = 10 * 1024 * 1024;
constexpr std::chrono::seconds kTestTimeout{10};

SignInConfig config_for(const std::string& api_url, std::optional<std::string> token = kToken) {
  json file = {{"apiUrl", api_url}};
  if (token) file["token"] = *token;
  return sign_in_config_from("config.json", file, std::nullopt);
}

LocalServer::Reply reply_with(int status, std::string body) {
  return [status, body](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

class ApiPost : public ::testing::Test {
 protected:
  LocalServer server_;
};

TEST_F(ApiPost, PostsThePrettyBodyWithTheHeadersAndKeepsTheAnswersOrder) {
  const std::string answer = R"({"zeta":1,"alpha":{"y":true,"x":null},"mid":["b","a"]})";
  server_.on_request(reply_with(200, answer));
  const json body = {{"orgSlug", "acme"}, {"list", json::array()}, {"empty", json::object()}};
  const std::string pretty = "{\n  \"empty\": {},\n  \"list\": [],\n  \"orgSlug\": \"acme\"\n}";

  for (const char* route : {kOrganizations, kWorkspaces}) {
    Result<nlohmann::ordered_json> result =
        api_post_with(config_for(server_.base_url()), route, body, kTestTimeout);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), answer);

    const SeenRequest seen = server_.seen().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, route);
    EXPECT_EQ(seen.body, pretty);
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(seen.header("User-Agent"), "pellix-desktop");
    EXPECT_EQ(seen.header("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(server_.seen().size(), 2u);
}

TEST_F(ApiPost, OtherStatusesGiveTheStatusAndTheFirst300Characters) {
  // 1, 2, 3 and 4 bytes long: 250 rounds are 1,000 characters, 75 rounds are 300.
  const std::string round = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string long_body, first_300;
  for (int i = 0; i < 250; ++i) long_body += round;
  for (int i = 0; i < 75; ++i) first_300 += round;

  const struct {
    const char* name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"short body unchanged", 401, R"({"error":"expired"})", R"(401: {"error":"expired"})"},
      {"characters, not bytes", 500, long_body, "500: " + first_300},
      {"not trimmed", 404, "  gone \n", "404:   gone \n"},
      {"invalid UTF-8 replaced", 403, "\xFF ok", "403: \xEF\xBF\xBD ok"},
      {"token quoted back is hidden", 401, std::string("bad token ") + kToken,
       "401: bad token [redacted]"},
      {"unreadable body is empty", 502, std::string(kTenMiB + 1, 'x'), "502: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_request(reply_with(c.status, c.body));
    Result<nlohmann::ordered_json> result =
        api_post_with(config_for(server_.base_url()), kOrganizations, json::object(), kTestTimeout);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(ApiPost, SuccessBodyMustBeJsonOfAtMostTenMiB) {
  const std::string largest = "\"" + std::string(kTenMiB - 2, 'a') + "\"";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> error_part;  // absent: the answer is the parsed body
  } cases[] = {
      {"204 without body", 204, "", "parse error"},
      {"not JSON", 200, "<html>", "parse error"},
      {"exactly 10 MiB", 200, largest, std::nullopt},
      {"one byte more", 200, largest + " ", "the answer is larger than 10 MiB"},
      {"nested too deep", 200, std::string(65, '[') + std::string(65, ']'),
       "the answer nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_request(reply_with(c.status, c.body));
    Result<nlohmann::ordered_json> result =
        api_post_with(config_for(server_.base_url()), kWorkspaces, json::object(), kTestTimeout);
    if (c.error_part) {
      ASSERT_FALSE(result.ok());
      EXPECT_THAT(result.error(), HasSubstr(*c.error_part));
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->get<std::string>().size(), kTenMiB - 2);
    }
  }
}

TEST_F(ApiPost, TransportFailuresGiveTheClientsText) {
  server_.on_request([this](const httplib::Request&, httplib::Response& response) {
    server_.wait_for_release();
    response.set_content("{}", "application/json");
  });
  Result<nlohmann::ordered_json> hanging =
      api_post_with(config_for(server_.base_url()), kOrganizations, json::object(),
                    std::chrono::milliseconds(300));
  ASSERT_FALSE(hanging.ok());
  EXPECT_THAT(hanging.error(), HasSubstr("Timeout was reached"));
  EXPECT_THAT(hanging.error(), Not(HasSubstr(kToken)));

  std::string closed_base;
  {
    LocalServer gone;
    closed_base = gone.base_url();
  }
  Result<nlohmann::ordered_json> refused =
      api_post_with(config_for(closed_base), kOrganizations, json::object(), kTestTimeout);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("Couldn't connect"));
  EXPECT_THAT(refused.error(), Not(HasSubstr(kToken)));
}

TEST_F(ApiPost, RouteGoesRightAfterTheBaseWithoutItsTrailingSlashes) {
  const std::string port = std::to_string(server_.port());
  const struct {
    std::string api_url;
    std::string path;
  } cases[] = {
      {server_.base_url() + "/", kOrganizations},
      {server_.base_url() + "/svc//", std::string("/svc") + kOrganizations},
      {"http://localhost:" + port, kOrganizations},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_url);
    Result<nlohmann::ordered_json> result =
        api_post_with(config_for(c.api_url), kOrganizations, json::object(), kTestTimeout);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(server_.seen().back().path, c.path);
  }
}

TEST_F(ApiPost, OnlyTheTwoRoutesAreSent) {
  // Even a wrongly accepted route would only reach the local server, through both entry points.
  TempDir home;
  write_file(home / ".config/pellix/config.json",
             json{{"token", kToken}, {"apiUrl", server_.base_url()}}.dump());
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv api_env("PELLIX_API_URL", std::nullopt);

  const std::string_view routes[] = {
      "/v1/user/organizations/",
      "/v1/User/organizations",
      "/v1/user/workspaces?x=1",
      "",
      "/v1/other",
      "v1/user/organizations",
      " /v1/user/workspaces",
      "/v1/user//workspaces",
      std::string_view("/v1/user/workspaces\0", 20),
  };
  for (std::string_view route : routes) {
    const std::string expected = std::string(route) + " is not a user-scoped route";
    Result<nlohmann::ordered_json> direct = api_post(route, json::object());
    Result<nlohmann::ordered_json> with =
        api_post_with(config_for(server_.base_url()), route, json::object(), kTestTimeout);
    ASSERT_FALSE(direct.ok());
    ASSERT_FALSE(with.ok());
    EXPECT_EQ(direct.error(), expected);
    EXPECT_EQ(with.error(), expected);
  }
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(ApiPost, ReadsTheSignInConfigurationOnEveryCall) {
  TempDir home;
  const auto config_file = home / ".config/pellix/config.json";
  write_file(config_file, json{{"token", kToken}, {"apiUrl", server_.base_url()}}.dump());
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv api_env("PELLIX_API_URL", std::nullopt);

  Result<nlohmann::ordered_json> signed_in = api_post(kWorkspaces, json{{"orgSlug", "acme"}});
  ASSERT_TRUE(signed_in.ok()) << signed_in.error();
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].header("Authorization"), std::string("Bearer ") + kToken);

  write_file(config_file, json{{"apiUrl", server_.base_url()}}.dump());
  Result<nlohmann::ordered_json> signed_out = api_post(kWorkspaces, json{{"orgSlug", "acme"}});
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "not signed in");
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(ApiPost, RefusesBeforeSendingWhenTheTokenWouldBeExposed) {
  const struct {
    const char* name;
    SignInConfig config;
    std::string error;
  } cases[] = {
      {"no token", config_for(server_.base_url(), std::nullopt), "not signed in"},
      {"plain http elsewhere", config_for("http://example.invalid"),
       "refusing to send the sign-in token over plain http to example.invalid; use https"},
      {"plain http, scheme in capitals", config_for("HTTP://Example.invalid:8080/api"),
       "refusing to send the sign-in token over plain http to example.invalid; use https"},
      {"loopback look-alike", config_for("http://127.0.0.1.example.invalid"),
       "refusing to send the sign-in token over plain http to 127.0.0.1.example.invalid; use "
       "https"},
      {"line break in the token",
       config_for(server_.base_url(), std::string(kToken) + "\r\nX-A: 1"),
       "the request header Authorization contains a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<nlohmann::ordered_json> result =
        api_post_with(c.config, kOrganizations, json::object(), kTestTimeout);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(ApiPost, NoTokenGoesToALoopbackServiceOfAnotherAccount) {
  testing::ForeignListener other;
  if (!other.started()) GTEST_SKIP() << "listening as another account needs root";
  const std::string address = "127.0.0.1:" + std::to_string(other.port());
  Result<nlohmann::ordered_json> result =
      api_post_with(config_for("http://" + address), kOrganizations, json::object(), kTestTimeout);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "the server at " + address +
                " belongs to another account on this machine; nothing was sent to it");
  EXPECT_EQ(other.stop(), 0) << "bytes sent to the other account's socket";
}

TEST_F(ApiPost, ALoopbackServiceIsReachedDirectlyDespiteAProxy) {
  testing::FakeProxy proxy;
  server_.on_request(reply_with(200, R"({"organizations":[]})"));
  for (const char* variable : {"http_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    testing::ProxyEnv env{{variable, proxy.url()}};
    Result<nlohmann::ordered_json> result =
        api_post_with(config_for(server_.base_url()), kOrganizations, json::object(), kTestTimeout);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), R"({"organizations":[]})");
  }
  EXPECT_EQ(server_.seen().size(), 2u);
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
  EXPECT_EQ(proxy.with_credentials(), 0);
}

TEST_F(ApiPost, RedirectToAnotherOriginCarriesNoToken) {
  LocalServer other;
  other.on_request(reply_with(200, R"({"workspaces":[]})"));
  server_.on_request([&](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", other.base_url() + kWorkspaces);
  });

  Result<nlohmann::ordered_json> result = api_post_with(config_for(server_.base_url()), kWorkspaces,
                                                        json{{"orgSlug", "acme"}}, kTestTimeout);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(), R"({"workspaces":[]})");
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_TRUE(server_.seen()[0].has_header("Authorization"));
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_EQ(other.seen()[0].method, "POST");
  EXPECT_EQ(other.seen()[0].body, "{\n  \"orgSlug\": \"acme\"\n}");
  EXPECT_FALSE(other.seen()[0].has_header("Authorization"));
}

}  // namespace
}  // namespace pellix
