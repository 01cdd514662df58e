/*
 * Tests resolve_reference against one base that has a query. It covers absolute, scheme-relative,
 * path-absolute, relative, query-only, fragment-only, empty and dot-segment references, then a
 * base with no path.
 */
#include "api/url_reference.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(UrlReference, ResolvesLikeABrowser) {
  struct Case {
    const char* reference;
    const char* resolved;
  };
  // The relative base folder is /v1/user/, because a relative reference replaces the last segment
  // "organizations". For example, "../v2/orgs" drops "user" and gives /v1/v2/orgs.
  const char* base = "https://api.pellix.dev/v1/user/organizations?page=2";
  const Case cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"//cdn.pellix.dev/a", "https://cdn.pellix.dev/a"},
      {"/echo", "https://api.pellix.dev/echo"},
      // an address in the query is not the reference's own scheme
      {"/echo?next=https://x/", "https://api.pellix.dev/echo?next=https://x/"},
      {"echo?next=http://y", "https://api.pellix.dev/v1/user/echo?next=http://y"},
      // a query alone keeps the whole path
      {"?to=/x", "https://api.pellix.dev/v1/user/organizations?to=/x"},
      {"#part", "https://api.pellix.dev/v1/user/organizations?page=2#part"},
      {"workspaces", "https://api.pellix.dev/v1/user/workspaces"},
      {"../v2/orgs", "https://api.pellix.dev/v1/v2/orgs"},
      {"./a/../b", "https://api.pellix.dev/v1/user/b"},
      {"../../../../up", "https://api.pellix.dev/up"},
      {"", "https://api.pellix.dev/v1/user/organizations?page=2"},
  };
  // "../../../../up" climbs past the root and stops there. An empty reference returns the base
  // unchanged, query included.
  for (const Case& c : cases)
    EXPECT_EQ(resolve_reference(base, c.reference), c.resolved) << c.reference;

  // a base without a path
  EXPECT_EQ(resolve_reference("http://127.0.0.1:8080", "echo"), "http://127.0.0.1:8080/echo");
  // With no path in the base, a query-only reference attaches straight to the authority with no
  // slash, while "echo" gains a leading one.
  EXPECT_EQ(resolve_reference("http://127.0.0.1:8080", "?q=1"), "http://127.0.0.1:8080?q=1");
}

}  // namespace
}  // namespace pellix
