#include "update/semver.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace pellix {

namespace {

constexpr std::size_t kMaxVersionLength = 256;

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The version as it can be shown in a message: quoted when short and plain, else left out.
std::string shown(std::string_view text) {
  const bool plain = text.size() <= 64 && std::all_of(text.begin(), text.end(),
                                                      [](char c) { return c > ' ' && c < 0x7f; });
  return plain ? "\"" + std::string(text) + "\" " : std::string();
}

Failure not_semver(std::string_view text, std::string_view why) {
  return fail("the version " + shown(text) + "is not a semantic version: " + std::string(why) +
              ".");
}

// Splits on '.', keeping empty pieces so "1..2" is seen as wrong.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without leading zeros
// when `numbers_strict` (pre-release identifiers, not build metadata).
bool valid_identifiers(std::string_view text, bool numbers_strict) {
  for (std::string_view piece : split_dots(text)) {
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_identifier_char)) {
      return false;
    }
    if (numbers_strict && is_digits(piece) && piece.size() > 1 && piece[0] == '0') return false;
  }
  return true;
}

bool parse_number(std::string_view digits, std::uint64_t& out) {
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Numeric identifiers compare as numbers (without leading zeros, the longer is larger) and
// order before alphanumeric ones, which compare by ASCII.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) return a_number ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  if (text.size() > kMaxVersionLength) {
    return fail("the version is longer than 256 characters, so it is not a semantic version.");
  }
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);

  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1), /*numbers_strict=*/false)) {
      return not_semver(text, "the build metadata after \"+\" is malformed");
    }
    rest = rest.substr(0, plus);
  }
  SemVer version;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, /*numbers_strict=*/true)) {
      return not_semver(text, "the pre-release part after \"-\" is malformed");
    }
    for (std::string_view piece : split_dots(pre)) version.prerelease.emplace_back(piece);
    rest = rest.substr(0, dash);
  }

  const std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return not_semver(text, "it needs the form MAJOR.MINOR.PATCH");
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!is_digits(core[i])) return not_semver(text, "MAJOR, MINOR and PATCH must be numbers");
    if (core[i].size() > 1 && core[i][0] == '0') {
      return not_semver(text, "a number has a leading zero");
    }
    if (!parse_number(core[i], *fields[i])) return not_semver(text, "a number is too large");
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release orders after every pre-release of the same version.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (int order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

bool is_newer_version(const SemVer& offered, const SemVer& current) {
  return compare_semver(offered, current) > 0;
}

}  // namespace pellix
