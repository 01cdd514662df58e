/*
 * Parses the tool's argument vector against a fixed table of accepted command lines.
 * parse_command_line takes the first table entry whose leading words open the arguments and joins
 * those words into the command name. It then walks the remaining arguments as flags of that entry:
 * a value flag takes the next argument, which must pass the check chosen by its Takes kind. A flag
 * given twice is refused, and so is a value flag with nothing after it. After the walk, every
 * required flag must be present.
 */
#include "command_lines.h"

#include <array>
#include <string_view>

namespace pellix::sim {

namespace {

// The kind of value a flag takes; Nothing means the flag stands alone and the next argument is
// read as another flag.
enum class Takes { Nothing, Harness, HarnessList, Slug, CredentialHarness };

struct Flag {
  std::string_view name;
  Takes takes;
};

// One accepted command line: the leading words that must open the arguments, the only flags
// allowed after them, and the subset of those flags that must appear.
struct CommandLine {
  std::vector<std::string_view> words;
  std::vector<Flag> flags;
  std::vector<std::string_view> required;
};

// Built once on first call. Lookup takes the first entry whose words open the arguments, so extra
// words after a match are then treated as flags and refused as unknown.
const std::vector<CommandLine>& command_lines() {
  static const std::vector<CommandLine> kLines = {
      {{"agent", "status"}, {{"--json", Takes::Nothing}}, {"--json"}},
      {{"agent", "detect"}, {{"--json", Takes::Nothing}}, {"--json"}},
      {{"agent", "verify"},
       {{"--harness", Takes::Harness}, {"--json", Takes::Nothing}},
       {"--harness", "--json"}},
      {{"agent", "enroll"},
       {{"--org", Takes::Slug}, {"--workspace", Takes::Slug}, {"--harness", Takes::HarnessList}},
       {}},
      {{"agent", "reassign"},
       {{"--org", Takes::Slug},
        {"--workspace", Takes::Slug},
        {"--harness", Takes::HarnessList},
        {"--default", Takes::Nothing}},
       {}},
      {{"agent", "unenroll"},
       {{"--purge", Takes::Nothing}, {"--all", Takes::Nothing}, {"--harness", Takes::Harness}},
       {}},
      {{"login"}, {{"--browser", Takes::Nothing}, {"--signup", Takes::Nothing}}, {"--browser"}},
      {{"credential", "login"}, {{"--harness", Takes::CredentialHarness}}, {"--harness"}},
      {{"logout"}, {}, {}},
  };
  return kLines;
}

// The ids accepted wherever a flag takes a harness or a list of harnesses.
constexpr std::array<std::string_view, 5> kHarnesses = {"claude-code", "codex", "cursor", "stella",
                                                        "claude-desktop"};

bool is_harness(std::string_view value) {
  for (std::string_view name : kHarnesses) {
    if (name == value) return true;
  }
  return false;
}

// Checks each comma-separated piece in turn. For "codex,cursor" it checks "codex", drops the first
// six characters, then checks "cursor" and finds no comma. "codex," leaves an empty piece and
// fails. Repeats such as "codex,codex" pass.
bool is_harness_list(std::string_view value) {
  if (value.empty()) return false;
  while (true) {
    const std::size_t comma = value.find(',');
    if (!is_harness(value.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Accepts 1 to 64 ASCII characters that start with a letter or digit and otherwise hold only
// letters, digits, '-', '.' and '_'. For example "a.b_c-1" passes, while "-abc" and "ws x" fail.
bool is_slug(std::string_view value) {
  if (value.empty() || value.size() > 64 || !is_alnum(value.front())) return false;
  for (char c : value) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Flags that take Nothing carry no value, so they always pass. CredentialHarness narrows the
// harness ids to two.
bool value_passes(Takes takes, std::string_view value) {
  switch (takes) {
    case Takes::Harness:
      return is_harness(value);
    case Takes::HarnessList:
      return is_harness_list(value);
    case Takes::Slug:
      return is_slug(value);
    case Takes::CredentialHarness:
      return value == "claude-code" || value == "codex";
    case Takes::Nothing:
      break;
  }
  return true;
}

// A prefix test: the arguments may run past the entry's words, and the flags there are checked by
// the caller.
bool opens_with(const std::vector<std::string>& args, const CommandLine& line) {
  if (args.size() < line.words.size()) return false;
  for (std::size_t i = 0; i < line.words.size(); ++i) {
    if (args[i] != line.words[i]) return false;
  }
  return true;
}

}  // namespace

// Example: {"agent","verify","--harness","codex","--json"} gives the command "agent verify" with
// --harness=codex and --json="". A value flag takes the next argument even if it looks like a
// flag, so "--harness --json" is refused as an invalid value.
Result<ToolCall> parse_command_line(std::string program, const std::vector<std::string>& args) {
  const CommandLine* line = nullptr;
  for (const CommandLine& candidate : command_lines()) {
    if (opens_with(args, candidate)) {
      line = &candidate;
      break;
    }
  }
  if (line == nullptr) return fail("unknown command");

  ToolCall call;
  call.program = std::move(program);
  for (std::string_view word : line->words) {
    if (!call.command.empty()) call.command += ' ';
    call.command += word;
  }
  for (std::size_t i = line->words.size(); i < args.size(); ++i) {
    const Flag* flag = nullptr;
    for (const Flag& candidate : line->flags) {
      if (candidate.name == args[i]) flag = &candidate;
    }
    if (flag == nullptr) return fail("unknown flag " + args[i] + " for " + call.command);
    // Each flag may appear at most once, whether or not it takes a value.
    if (call.has(args[i])) return fail(args[i] + " given twice");
    if (flag->takes == Takes::Nothing) {
      call.flags.emplace(args[i], "");
      continue;
    }
    // A value flag in last place has nothing to take.
    if (i + 1 == args.size()) return fail(args[i] + " needs a value");
    if (!value_passes(flag->takes, args[i + 1])) {
      return fail("invalid value for " + args[i] + ": " + args[i + 1]);
    }
    call.flags.emplace(args[i], args[i + 1]);
    // Skips the value just stored so it is not read as a flag.
    ++i;
  }
  // Required flags are checked only after every argument has been accepted, so an unknown flag is
  // reported first.
  for (std::string_view required : line->required) {
    if (!call.has(required)) return fail(std::string(required) + " is required");
  }
  return call;
}

}  // namespace pellix::sim
