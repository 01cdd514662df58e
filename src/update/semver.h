// Semantic versions (semver 2.0) as the update manifest and the running program name them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated pre-release identifiers ("rc", "1" for "-rc.1"); empty for a release.
  std::vector<std::string> prerelease;
};

// Parses "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]" with an optional leading "v". Build
// metadata is dropped; leading zeros and numbers that do not fit 64 bits are refused.
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` orders before, the same as or after `b` (build metadata
// plays no part).
int compare_semver(const SemVer& a, const SemVer& b);

// Whether the offered version orders strictly after the running one.
bool is_newer_version(const SemVer& offered, const SemVer& current);

}  // namespace pellix
