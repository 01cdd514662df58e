// The command lines the tool accepts: the ones the desktop program is allowed to send, with
// their flags and value checks, and nothing else.
#pragma once

#include <string>
#include <vector>

#include "sim_result.h"
#include "tool.h"

namespace pellix::sim {

// The parsed call, or why the tool refuses the command line (a short reason without the line).
Result<ToolCall> parse_command_line(std::string program, const std::vector<std::string>& args);

}  // namespace pellix::sim
