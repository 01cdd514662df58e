/*
 * Tests how sign_in_config_from builds a SignInConfig from a path, an optional parsed file and an
 * optional PELLIX_API_URL value, and how read_sign_in_config finds that file under HOME. A table
 * of cases covers defaults, trailing slashes, the environment override and members of the wrong
 * type.
 */
#include "state/sign_in_config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pellix {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// `file` absent means no config file, and `api_env` absent means the variable is unset; the
// remaining members are the expected results.
struct ConfigCase {
  const char* name;
  std::optional<json> file;
  std::optional<std::string> api_env;
  std::string api_url;
  std::string app_url;
  std::optional<std::string> org;
  bool logged_in;
};

TEST(SignInConfig, ReadsMembersWithDefaultsAndOverrides) {
  // The defaults come from build-time macros, so the cases hold for any build.
  const std::string api = PELLIX_DEFAULT_API_URL, app = PELLIX_DEFAULT_APP_URL;
  // All trailing slashes are stripped from the API URL, so "///" becomes ""; an environment value,
  // even an empty one, replaces the file's API URL and is stripped the same way, while appUrl
  // keeps its slash. A token or slug of another type is ignored, an empty token does not sign in,
  // an empty slug is kept, and an array gives the defaults.
  const ConfigCase cases[] = {
      {"no file", std::nullopt, std::nullopt, api, app, std::nullopt, false},
      {"empty token", json{{"token", ""}}, std::nullopt, api, app, std::nullopt, false},
      {"token of another type", json{{"token", 42}}, std::nullopt, api, app, std::nullopt, false},
      {"signed in", json{{"token", "t"}, {"orgSlug", "acme"}}, std::nullopt, api, app, "acme",
       true},
      {"one trailing slash", json{{"apiUrl", "https://a.test/"}}, std::nullopt, "https://a.test",
       app, std::nullopt, false},
      {"two trailing slashes", json{{"apiUrl", "https://a.test//"}}, std::nullopt, "https://a.test",
       app, std::nullopt, false},
      {"only slashes", json{{"apiUrl", "///"}}, std::nullopt, "", app, std::nullopt, false},
      {"environment wins over the file",
       json{{"apiUrl", "https://file.test"}, {"appUrl", "https://w.test/"}}, "http://127.0.0.1:9/",
       "http://127.0.0.1:9", "https://w.test/", std::nullopt, false},
      {"empty environment value is used", json{{"apiUrl", "https://file.test"}}, "", "", app,
       std::nullopt, false},
      {"slug of another type", json{{"orgSlug", 7}}, std::nullopt, api, app, std::nullopt, false},
      {"empty slug stays empty", json{{"orgSlug", ""}}, std::nullopt, api, app, "", false},
      {"not an object", json::array({1}), std::nullopt, api, app, std::nullopt, false},
  };
  for (const ConfigCase& c : cases) {
    SignInConfig config = sign_in_config_from("/p/config.json", c.file, c.api_env);
    EXPECT_EQ(config.path, "/p/config.json") << c.name;
    EXPECT_EQ(config.api_url, c.api_url) << c.name;
    EXPECT_EQ(config.app_url, c.app_url) << c.name;
    EXPECT_EQ(config.org_slug, c.org) << c.name;
    EXPECT_EQ(config.logged_in, c.logged_in) << c.name;
    // Every row expects a token exactly when it is signed in.
    EXPECT_EQ(config.token.has_value(), c.logged_in) << c.name;
  }
}

// HOME is pointed at a temporary folder and PELLIX_API_URL is cleared, so the file's apiUrl is the
// one used; the path is reported even when no file exists.
TEST(SignInConfig, ReadsTheFileOfTheCurrentHome) {
  TempDir home;
  ScopedEnv env_home("HOME", home.path().string());
  ScopedEnv api("PELLIX_API_URL", std::nullopt);
  SignInConfig missing = read_sign_in_config();
  EXPECT_EQ(missing.path, (home / ".config/pellix/config.json").string());
  EXPECT_FALSE(missing.logged_in);

  write_file(home / ".config/pellix/config.json",
             R"({"token":"secret","apiUrl":"https://api.test/","workspaceSlug":"main"})");
  SignInConfig signed_in = read_sign_in_config();
  EXPECT_TRUE(signed_in.logged_in);
  EXPECT_EQ(signed_in.token, "secret");
  EXPECT_EQ(signed_in.api_url, "https://api.test");
  EXPECT_EQ(signed_in.workspace_slug, "main");
}

}  // namespace
}  // namespace pellix
