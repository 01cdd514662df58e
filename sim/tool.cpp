/*
 * Writes the tool's output lines and answers flag lookups. say and complain flush after every
 * line, so output on both streams appears in the order it was written.
 */
#include "tool.h"

#include <iostream>

namespace pellix::sim {

std::optional<std::string> ToolCall::value(std::string_view flag) const {
  auto found = flags.find(flag);
  if (found == flags.end()) return std::nullopt;
  return found->second;
}

void say(std::string_view line) {
  std::cout << line << '\n' << std::flush;
}

void complain(std::string_view line) {
  std::cerr << line << '\n' << std::flush;
}

void chatter(std::ostream& out, long long count) {
  // A count of zero or less writes nothing but still flushes.
  for (long long step = 1; step <= count; ++step) out << "step " << step << " of " << count << '\n';
  out.flush();
}

}  // namespace pellix::sim
