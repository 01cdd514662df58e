#include "agents.h"

#include "sim_env.h"
#include "state/path_lookup.h"

namespace pellix::sim {

namespace {

constexpr AgentInfo kAgents[] = {
    {"claude-code", "Claude Code", "claude", "claude", false},
    {"codex", "Codex", "codex", "codex", false},
    {"cursor", "Cursor", "cursor-agent", "cursor", false},
    {"stella", "stella", "stella", "stella", false},
    {"claude-desktop", "Claude Desktop", "", "", true},
};

// The version the stand-in reports for an agent it was told about; it never runs the agent.
constexpr std::string_view kListedVersion = "0.0.0-sim";

}  // namespace

std::span<const AgentInfo> agent_catalogue() {
  return kAgents;
}

const AgentInfo* find_agent(std::string_view id) {
  for (const AgentInfo& agent : kAgents) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

std::vector<Detection> detect_agents() {
  std::vector<std::string> listed;
  if (std::optional<std::string> value = knob("PELLIX_SIM_AGENTS")) {
    listed = split_list(*value, ',');
  }
  auto listing = [&listed](std::string_view id) -> std::optional<std::string> {
    for (const std::string& entry : listed) {
      const std::size_t colon = entry.find(':');
      if (std::string_view(entry).substr(0, colon) != id) continue;
      return colon == std::string::npos ? std::string("cli") : entry.substr(colon + 1);
    }
    return std::nullopt;
  };

  std::vector<Detection> found;
  for (const AgentInfo& agent : kAgents) {
    Detection detection;
    detection.agent = &agent;
    std::optional<std::string> on_path;
    if (!agent.program.empty()) on_path = find_on_path(agent.program);
    if (on_path) {
      detection.installed = true;
      detection.path = *on_path;
      detection.found_via = "cli";
    } else if (std::optional<std::string> via = listing(agent.id)) {
      detection.installed = true;
      detection.version = std::string(kListedVersion);
      detection.found_via = agent.connected_app ? std::string("app") : *via;
    }
    if (!detection.installed) {
      if (agent.id == "cursor") {
        detection.coverable_when_absent =
            "the Cursor editor reports through ~/.cursor/hooks.json once it is installed";
      } else if (agent.connected_app) {
        detection.unavailable_reason = "Claude Desktop was not found on this machine";
      }
    }
    found.push_back(std::move(detection));
  }
  return found;
}

}  // namespace pellix::sim
