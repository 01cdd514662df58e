/*
 * Checks that url_origin reduces a URL to a scheme, lowercased host and port, with the scheme's
 * default port filled in, so different spellings of one origin compare equal. It also checks that
 * is_loopback_host accepts only the IPv4 127 range, [::1] and localhost.
 */
#include "api/url_origin.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(UrlOrigin, SpellingsOfOneOriginCompareEqual) {
  const struct {
    const char* url;
    UrlOrigin origin;
  } cases[] = {
      {"HTTP://LocalHost/x", {"http", "localhost", "80"}},
      {"http://localhost:80/y?q=1", {"http", "localhost", "80"}},
      {"https://Example.COM/", {"https", "example.com", "443"}},
      {"https://example.com:8443/", {"https", "example.com", "8443"}},
      {"http://127.1:9/", {"http", "127.0.0.1", "9"}},
      {"http://[0:0:0:0:0:0:0:1]:5/", {"http", "[::1]", "5"}},
  };
  for (const auto& c : cases) {
    Result<UrlOrigin> origin = url_origin(c.url);
    ASSERT_TRUE(origin.ok()) << c.url << ": " << origin.error();
    EXPECT_EQ(*origin, c.origin) << c.url;
  }
  // The scheme alone separates two origins. A path with no scheme or host yields no origin, and so
  // does empty text.
  EXPECT_FALSE(url_origin("https://h/").value() == url_origin("http://h/").value());
  EXPECT_FALSE(url_origin("/v1/user/organizations").ok());
  EXPECT_FALSE(url_origin("").ok());
}

// Lookalikes fail: a loopback prefix or suffix on another name, a truncated or out-of-range
// address, another IPv6 address and the empty host.
TEST(UrlOrigin, LoopbackHostsAreExactlyTheLocalOnes) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.10.2", true},
      {"[::1]", true},
      {"localhost", true},
      {"128.0.0.1", false},
      {"27.0.0.1", false},
      {"127.0.0.1.evil.test", false},
      {"127.0.0", false},
      {"127.0.0.256", false},
      {"localhost.evil.test", false},
      {"evillocalhost", false},
      {"[::2]", false},
      {"example.invalid", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace pellix
