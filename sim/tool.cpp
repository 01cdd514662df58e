#include "tool.h"

#include <iostream>

namespace pellix::sim {

std::optional<std::string> ToolCall::value(std::string_view flag) const {
  auto found = flags.find(flag);
  if (found == flags.end()) return std::nullopt;
  return found->second;
}

ToolCall read_tool_call(std::string program, const std::vector<std::string>& args,
                        const SidecarRule& rule) {
  ToolCall call;
  call.program = std::move(program);
  for (std::size_t i = 0; i < rule.words.size(); ++i) {
    if (i > 0) call.command += ' ';
    call.command += rule.words[i];
  }
  for (std::size_t i = rule.words.size(); i < args.size(); ++i) {
    for (const FlagRule& flag : rule.flags) {
      if (flag.name != args[i]) continue;
      if (flag.value == ValueCheck::None) {
        call.flags.emplace(args[i], "");
      } else if (i + 1 < args.size()) {
        call.flags.emplace(args[i], args[i + 1]);
        ++i;
      }
      break;
    }
  }
  return call;
}

void say(std::string_view line) {
  std::cout << line << '\n' << std::flush;
}

void complain(std::string_view line) {
  std::cerr << line << '\n' << std::flush;
}

void chatter(std::ostream& out, long long count) {
  for (long long step = 1; step <= count; ++step) out << "step " << step << " of " << count << '\n';
  out.flush();
}

}  // namespace pellix::sim
