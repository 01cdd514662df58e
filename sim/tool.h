// The stand-in `pellix` tool: one parsed command line and the commands behind it.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim_env.h"

namespace pellix::sim {

struct ToolCall {
  std::string program;  // "pellix" or "kesto", as the tool was called
  std::string command;  // the words: "agent enroll"
  std::map<std::string, std::string, std::less<>> flags;  // a switch maps to ""

  bool has(std::string_view flag) const { return flags.find(flag) != flags.end(); }
  std::optional<std::string> value(std::string_view flag) const;
};

// One line to standard output or standard error, flushed at once so a reader sees it live.
void say(std::string_view line);
void complain(std::string_view line);

// `count` numbered lines on `out` ("step 1 of {count}", ...), written as a buffered stream the
// way a talkative tool writes into a pipe, then flushed.
void chatter(std::ostream& out, long long count);

// Each command answers the tool's exit code.
int run_login(const ToolCall& call, const SimPaths& paths);
int run_logout(const ToolCall& call, const SimPaths& paths);
int run_credential_login(const ToolCall& call, const SimPaths& paths);
int run_detect(const ToolCall& call, const SimPaths& paths);
int run_status(const ToolCall& call, const SimPaths& paths);
int run_verify(const ToolCall& call, const SimPaths& paths);
int run_enroll(const ToolCall& call, const SimPaths& paths);
int run_reassign(const ToolCall& call, const SimPaths& paths);
int run_unenroll(const ToolCall& call, const SimPaths& paths);

}  // namespace pellix::sim
