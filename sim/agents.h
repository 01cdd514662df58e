// The five agents the tool knows, and how the stand-in finds them on this machine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::sim {

struct AgentInfo {
  std::string_view id;             // harness id: "claude-code", "codex", ...
  std::string_view label;          // "Claude Code"
  std::string_view program;        // looked up on PATH; empty for an app
  std::string_view record_prefix;  // "claude" for claude_version / claude_execpath; may be empty
  bool connected_app = false;      // served through the gateway, not wrapped by hooks
};

std::span<const AgentInfo> agent_catalogue();
const AgentInfo* find_agent(std::string_view id);

struct Detection {
  const AgentInfo* agent = nullptr;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<std::string> found_via;  // "cli" or "app"
  std::optional<std::string> coverable_when_absent;
  std::optional<std::string> unavailable_reason;

  // Whether the tool may enrol it: installed, or coverable while absent.
  bool enrollable() const { return installed || (coverable_when_absent && !unavailable_reason); }
};

// One entry per catalogue agent, in catalogue order. An agent is installed when its program is
// on PATH or PELLIX_SIM_AGENTS lists its id ("cursor:app" makes it found as an application).
// Claude Desktop is found through PELLIX_SIM_AGENTS only.
std::vector<Detection> detect_agents();

}  // namespace pellix::sim
