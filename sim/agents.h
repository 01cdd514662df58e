// The five agents the tool knows, and how the stand-in finds them on this machine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim_result.h"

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

// PELLIX_SIM_AGENTS read: agent id to how it was found ("cli" or "app"). Refuses an id outside
// the catalogue and any other way of finding it.
Result<std::vector<std::pair<std::string, std::string>>> listed_agents();

// PELLIX_SIM_DETECT_FACTS read: "id.member=value" pieces separated by ";", where member is
// path, version, unavailableReason or coverableWhenAbsent.
struct DetectFact {
  std::string id, member, value;
};
Result<std::vector<DetectFact>> detect_facts();

// One entry per catalogue agent, in catalogue order. An agent is installed when its program is
// on PATH or PELLIX_SIM_AGENTS lists its id ("cursor:app" makes it found as an application).
// Claude Desktop is found through PELLIX_SIM_AGENTS only. PELLIX_SIM_DETECT_FACTS sets members
// last. The knobs must have passed their checks.
std::vector<Detection> detect_agents();

}  // namespace pellix::sim
