#include "update/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellix {
namespace {

SemVer parsed(const std::string& text) {
  Result<SemVer> version = parse_semver(text);
  EXPECT_TRUE(version) << text << ": " << version.error();
  return version ? *version : SemVer{};
}

TEST(SemVer, ParsesFieldsPrefixAndBuild) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> prerelease;
  } cases[] = {
      {"2.1.5", 2, 1, 5, {}},
      {"v2.1.5", 2, 1, 5, {}},
      {"0.0.0", 0, 0, 0, {}},
      {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}},
      {"1.2.3-alpha-1.x-y", 1, 2, 3, {"alpha-1", "x-y"}},
      {"1.2.3+build.7", 1, 2, 3, {}},
      {"1.2.3-beta+exp.sha.5114f85", 1, 2, 3, {"beta"}},
      {"1.2.3+01", 1, 2, 3, {}},
      {"18446744073709551615.0.1", 18446744073709551615ull, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SemVer v = parsed(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.prerelease, c.prerelease);
  }
}

TEST(SemVer, RefusesMalformedVersions) {
  const std::string refused[] = {
      "",
      "v",
      "2.1",
      "2.1.5.0",
      "V2.1.5",
      " 2.1.5",
      "2.1.5 ",
      "2.01.5",
      "2.1.-5",
      "2.1.5-",
      "2.1.5-rc..1",
      "2.1.5-rc.01",
      "2.1.5-rc_1",
      "2.1.5+",
      "2.1.5+a..b",
      "a.b.c",
      "2..5",
      "18446744073709551616.0.0",
      "1.99999999999999999999.0",
      "1.2.3-" + std::string(300, 'a'),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    Result<SemVer> version = parse_semver(text);
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().find("not a semantic version"), std::string::npos) << version.error();
  }
}

// Each row orders strictly before the next, the list semver 2.0 gives plus our own rows.
TEST(SemVer, PrecedenceFollowsTheOrderedList) {
  const char* const ordered[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.1.0",       "2.1.5",         "2.1.6",
      "2.1.50",      "2.2.0-rc.9",    "2.2.0-rc.10",
      "2.2.0",       "10.0.0",        "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      const int order = compare_semver(parsed(ordered[i]), parsed(ordered[j]));
      EXPECT_EQ(order < 0, i < j);
      EXPECT_EQ(order == 0, i == j);
      EXPECT_EQ(is_newer_version(parsed(ordered[i]), parsed(ordered[j])), i > j);
    }
  }
}

TEST(SemVer, BuildMetadataAndPrefixDoNotChangeOrder) {
  EXPECT_EQ(compare_semver(parsed("v2.1.5+linux"), parsed("2.1.5+other")), 0);
  EXPECT_FALSE(is_newer_version(parsed("2.1.5+2"), parsed("2.1.5")));
  EXPECT_TRUE(is_newer_version(parsed("2.1.5"), parsed("2.1.5-rc.1+9")));
}

}  // namespace
}  // namespace pellix
