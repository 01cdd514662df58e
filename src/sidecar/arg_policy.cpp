/*
 * Checks a sidecar command line against a fixed table of the commands allowed. Each rule gives the
 * leading words, the flags accepted with a check for each flag's value, and the flags that are
 * required. check_sidecar_args picks the first rule whose words begin the arguments, then walks
 * the remaining arguments, refusing unknown or repeated flags and values that fail their check,
 * and finally requires every listed flag. Refusal messages repeat the whole command and quote the
 * offending value with quote_value.
 */
#include "sidecar/arg_policy.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace pellix {

namespace {

constexpr std::array<std::string_view, 5> kHarnessNames = {"claude-code", "codex", "cursor",
                                                           "stella", "claude-desktop"};

// None yields false here, but check_sidecar_args never calls this for a flag whose check is None.
bool passes(ValueCheck check, std::string_view value) {
  switch (check) {
    case ValueCheck::HarnessName:
      return is_harness_name(value);
    case ValueCheck::HarnessList:
      return is_harness_list(value);
    case ValueCheck::Slug:
      return is_slug(value);
    case ValueCheck::CredentialHarness:
      return is_credential_harness(value);
    case ValueCheck::None:
      break;
  }
  return false;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool starts_with_words(const std::vector<std::string>& args, const SidecarRule& rule) {
  if (args.size() < rule.words.size()) return false;
  return std::equal(rule.words.begin(), rule.words.end(), args.begin());
}

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace

const std::vector<SidecarRule>& sidecar_rules() {
  using V = ValueCheck;
  // Rules are matched by prefix in this order, and the first match wins; no rule's words are a
  // prefix of another's.
  static const std::vector<SidecarRule> rules = {
      {{"agent", "status"}, {{"--json", V::None}}, {"--json"}, false},
      {{"agent", "detect"}, {{"--json", V::None}}, {"--json"}, false},
      {{"agent", "verify"},
       {{"--harness", V::HarnessName}, {"--json", V::None}},
       {"--harness", "--json"},
       false},
      {{"agent", "enroll"},
       {{"--org", V::Slug}, {"--workspace", V::Slug}, {"--harness", V::HarnessList}},
       {},
       true},
      {{"agent", "reassign"},
       {{"--org", V::Slug},
        {"--workspace", V::Slug},
        {"--harness", V::HarnessList},
        {"--default", V::None}},
       {},
       true},
      {{"agent", "unenroll"},
       {{"--purge", V::None}, {"--all", V::None}, {"--harness", V::HarnessName}},
       {},
       true},
      {{"login"}, {{"--browser", V::None}, {"--signup", V::None}}, {"--browser"}, false},
      {{"credential", "login"}, {{"--harness", V::CredentialHarness}}, {"--harness"}, false},
      {{"logout"}, {}, {}, true},
  };
  return rules;
}

std::span<const std::string_view> harness_names() {
  return kHarnessNames;
}

bool is_harness_name(std::string_view value) {
  return std::find(kHarnessNames.begin(), kHarnessNames.end(), value) != kHarnessNames.end();
}

// The value is split on commas, and every piece must be a harness name. "codex,cursor" passes,
// while "codex," and ",codex" fail on the empty piece. When no comma is found, npos - start
// reaches to the end of the value.
bool is_harness_list(std::string_view value) {
  if (value.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    if (!is_harness_name(value.substr(start, comma - start))) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool is_slug(std::string_view value) {
  // A slug is 1 to 64 characters, begins with an ASCII letter or digit, and continues with those
  // or '-', '.' and '_'.
  if (value.empty() || value.size() > 64 || !is_ascii_alnum(value.front())) return false;
  return std::all_of(value.begin() + 1, value.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool is_credential_harness(std::string_view value) {
  return value == "claude-code" || value == "codex";
}

std::string quote_value(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

Result<const SidecarRule*> check_sidecar_args(const std::vector<std::string>& args) {
  auto refuse = [&](const std::string& reason) {
    return fail("Pellix does not run `pellix " + join(args) + "`: " + reason);
  };

  const auto& rules = sidecar_rules();
  auto row = std::find_if(rules.begin(), rules.end(),
                          [&](const SidecarRule& rule) { return starts_with_words(args, rule); });
  if (row == rules.end()) return refuse("not a command the app sends");

  std::vector<std::string_view> seen;
  // Scanning starts after the rule's command words.
  for (std::size_t i = row->words.size(); i < args.size(); ++i) {
    const std::string& argument = args[i];
    auto flag = std::find_if(row->flags.begin(), row->flags.end(),
                             [&](const FlagRule& f) { return f.name == argument; });
    if (flag == row->flags.end()) return refuse(argument + " is not a flag it passes");
    // Repeats are found by flag name, so "--harness codex --harness cursor" is refused even though
    // each value passes.
    if (std::find(seen.begin(), seen.end(), flag->name) != seen.end()) {
      return refuse(argument + " is given twice");
    }
    seen.push_back(flag->name);
    if (flag->value == ValueCheck::None) continue;
    // A value-taking flag given last has no value to read.
    if (i + 1 >= args.size()) return refuse(std::string(flag->name) + " has no value");
    // The next argument is always taken as the value, even one that looks like a flag, such as
    // "--json" after "--harness"; it then fails the value check.
    const std::string& value = args[++i];
    if (!passes(flag->value, value)) {
      return refuse(quote_value(value) + " is not a value " + std::string(flag->name) + " takes");
    }
  }
  for (std::string_view required : row->required) {
    if (std::find(seen.begin(), seen.end(), required) == seen.end()) {
      return refuse(std::string(required) + " is missing");
    }
  }
  // Points into the static table from sidecar_rules, so the pointer stays valid for the whole run
  // of the program.
  return &*row;
}

}  // namespace pellix
