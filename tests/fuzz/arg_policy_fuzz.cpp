// libFuzzer target: whatever the argument policy accepts must match its row's grammar, written
// here a second time with regular expressions; whatever it refuses must say so in the one form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sidecar/arg_policy.h"

namespace {

using pellix::SidecarRule;
using pellix::ValueCheck;

// Bytes below 0x20 at the start of a piece pick a word the policy knows, so the fuzzer reaches
// the interesting rows quickly; anything else is taken as it is.
const char* const kVocabulary[] = {
    "agent",        "status",      "detect",     "verify",      "enroll", "reassign",
    "unenroll",     "login",       "credential", "logout",      "--json", "--harness",
    "--org",        "--workspace", "--default",  "--purge",     "--all",  "--browser",
    "--signup",     "codex",       "cursor",     "claude-code", "stella", "claude-desktop",
    "codex,cursor", "acme-1",      "ws_2.x",     "--",
};

std::vector<std::string> split_input(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  bool started = false;
  auto flush = [&] {
    if (!current.empty() && static_cast<unsigned char>(current[0]) < std::size(kVocabulary)) {
      current = kVocabulary[static_cast<unsigned char>(current[0])];
    }
    args.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      flush();
      started = false;
    } else {
      current += static_cast<char>(data[i]);
      started = true;
    }
  }
  if (started) flush();
  return args;
}

bool value_matches(ValueCheck check, const std::string& value) {
  static const std::regex harness("claude-code|codex|cursor|stella|claude-desktop");
  static const std::regex harness_list(
      "(claude-code|codex|cursor|stella|claude-desktop)(,(claude-code|codex|cursor|stella|claude-"
      "desktop))*");
  static const std::regex slug("[A-Za-z0-9][A-Za-z0-9._-]{0,63}");
  switch (check) {
    case ValueCheck::HarnessName:
      return std::regex_match(value, harness);
    case ValueCheck::HarnessList:
      return std::regex_match(value, harness_list);
    case ValueCheck::Slug:
      return std::regex_match(value, slug);
    case ValueCheck::CredentialHarness:
      return value == "claude-code" || value == "codex";
    case ValueCheck::None:
      return false;
  }
  return false;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = split_input(data, size);
  pellix::Result<const SidecarRule*> result = pellix::check_sidecar_args(args);

  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
  if (!result) {
    require(result.error().rfind("Pellix does not run `pellix " + line + "`: ", 0) == 0);
    return 0;
  }

  const SidecarRule& rule = **result;
  // The first row whose words open the list.
  for (const SidecarRule& row : pellix::sidecar_rules()) {
    bool opens = args.size() >= row.words.size();
    for (std::size_t i = 0; opens && i < row.words.size(); ++i) opens = args[i] == row.words[i];
    if (opens) {
      require(&row == &rule);
      break;
    }
  }
  std::map<std::string, int> seen;
  for (std::size_t i = rule.words.size(); i < args.size(); ++i) {
    const pellix::FlagRule* flag = nullptr;
    for (const pellix::FlagRule& f : rule.flags) {
      if (f.name == args[i]) flag = &f;
    }
    require(flag != nullptr);
    require(++seen[args[i]] == 1);
    if (flag->value != ValueCheck::None) {
      require(i + 1 < args.size());
      require(value_matches(flag->value, args[++i]));
    }
  }
  for (std::string_view required : rule.required) require(seen.count(std::string(required)) == 1);
  return 0;
}
