/*
 * Checks redirect_origin, which takes how many redirects were already followed, the target address
 * and the allowed schemes, and returns the target's origin or an error text. The table covers a
 * scheme outside the list, the client's wider list and both sides of kMaxHttpRedirects. An
 * unreadable address is tested on its own, by the error's prefix only.
 */
#include "api/http_chain.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

// Where a redirect may lead: the HTTP client allows http and https, the updater's downloads
// https alone.
TEST(RedirectOrigin, SchemesAndTheRedirectLimit) {
  const struct Case {
    const char* name;
    int followed;
    const char* url;
    std::initializer_list<std::string_view> schemes;
    const char* error;  // empty: allowed
  } cases[] = {
      {"https for https only", 0, "https://example.com/a", {"https"}, ""},
      {"http for https only",
       0,
       "http://example.com/a",
       {"https"},
       "the answer redirects to a http address"},
      {"http for the client", 3, "http://example.com/a", {"http", "https"}, ""},
      {"the last one allowed", kMaxHttpRedirects - 1, "https://example.com/a", {"https"}, ""},
      {"one too many",
       kMaxHttpRedirects,
       "https://example.com/a",
       {"https"},
       "too many redirects: Maximum (10) redirects followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UrlOrigin> origin = redirect_origin(c.followed, c.url, c.schemes);
    // An empty error text marks an allowed case, so testing its first character is enough to
    // choose the branch.
    if (*c.error == '\0') {
      ASSERT_TRUE(origin) << origin.error();
      EXPECT_EQ(origin->host, "example.com");
    } else {
      ASSERT_FALSE(origin);
      EXPECT_EQ(origin.error(), c.error);
    }
  }
  Result<UrlOrigin> invalid = redirect_origin(0, "not an address", {"https"});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("the answer redirects to an invalid address: "))
      << invalid.error();
}

}  // namespace
}  // namespace pellix
