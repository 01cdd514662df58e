#include "agents.h"

#include "sim_env.h"
#include "sim_files.h"

namespace pellix::sim {

namespace {

// Fields follow AgentInfo: id, label, program, record prefix and connected app. Only the last
// entry is a connected app, and its empty program means it is never looked up on PATH.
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

// A linear search over the short table. It answers a pointer into the static catalogue, valid for
// the whole program, or null for an unknown id.
const AgentInfo* find_agent(std::string_view id) {
  for (const AgentInfo& agent : kAgents) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

// Example: "codex,cursor:app" gives (codex, cli) and (cursor, app). An unset knob gives an empty
// list, not an error.
Result<std::vector<std::pair<std::string, std::string>>> listed_agents() {
  std::vector<std::pair<std::string, std::string>> listed;
  std::optional<std::string> value = knob("PELLIX_SIM_AGENTS");
  if (!value) return listed;
  for (const std::string& entry : split_list(*value, ',')) {
    const std::size_t colon = entry.find(':');
    const std::string id = entry.substr(0, colon);
    // An entry without a colon is found as cli.
    const std::string via = colon == std::string::npos ? "cli" : entry.substr(colon + 1);
    if (find_agent(id) == nullptr) {
      return fail("PELLIX_SIM_AGENTS names " + id +
                  ", which is none of claude-code, codex, cursor, stella, claude-desktop");
    }
    if (via != "cli" && via != "app") {
      return fail("PELLIX_SIM_AGENTS gives " + entry + ": an agent is found as cli or app, not " +
                  via);
    }
    listed.emplace_back(id, via);
  }
  return listed;
}

Result<std::vector<DetectFact>> detect_facts() {
  std::vector<DetectFact> facts;
  std::optional<std::string> value = knob("PELLIX_SIM_DETECT_FACTS");
  if (!value) return facts;
  for (const std::string& piece : split_list(*value, ';')) {
    const std::size_t dot = piece.find('.');
    const std::size_t equals = piece.find('=');
    // The first dot ends the id and the first equals sign starts the value, so a value may hold
    // dots or equals signs but an id may not hold a dot. Example: "codex.version=1.2" gives id
    // codex, member version and value 1.2.
    if (dot == std::string::npos || equals == std::string::npos || equals < dot) {
      return fail("PELLIX_SIM_DETECT_FACTS gives " + piece + "; write id.member=value");
    }
    DetectFact fact{piece.substr(0, dot), piece.substr(dot + 1, equals - dot - 1),
                    piece.substr(equals + 1)};
    if (find_agent(fact.id) == nullptr) {
      return fail("PELLIX_SIM_DETECT_FACTS names " + fact.id + ", which is no agent it knows");
    }
    if (fact.member != "path" && fact.member != "version" && fact.member != "unavailableReason" &&
        fact.member != "coverableWhenAbsent") {
      return fail("PELLIX_SIM_DETECT_FACTS sets " + fact.member +
                  "; only path, version, unavailableReason and coverableWhenAbsent are facts");
    }
    facts.push_back(std::move(fact));
  }
  return facts;
}

std::vector<Detection> detect_agents() {
  Result<std::vector<std::pair<std::string, std::string>>> listed_result = listed_agents();
  // A knob that fails its check counts as unset here, so detection goes on with an empty list for
  // it.
  const std::vector<std::pair<std::string, std::string>> listed =
      listed_result ? *listed_result : std::vector<std::pair<std::string, std::string>>();
  auto listing = [&listed](std::string_view id) -> std::optional<std::string> {
    for (const auto& [listed_id, via] : listed) {
      if (listed_id == id) return via;
    }
    return std::nullopt;
  };
  Result<std::vector<DetectFact>> facts_result = detect_facts();
  const std::vector<DetectFact> facts = facts_result ? *facts_result : std::vector<DetectFact>();

  std::vector<Detection> found;
  for (const AgentInfo& agent : kAgents) {
    Detection detection;
    detection.agent = &agent;
    std::optional<std::string> on_path;
    // Agents without a program are never looked up, so they can be found only through the listing.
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
    // An absent agent gets a note. The coverable one stays enrollable, while the connected app
    // gets an unavailable reason and is not enrollable.
    if (!detection.installed) {
      if (agent.id == "cursor") {
        detection.coverable_when_absent =
            "the Cursor editor reports through ~/.cursor/hooks.json once it is installed";
      } else if (agent.connected_app) {
        detection.unavailable_reason = "Claude Desktop was not found on this machine";
      }
    }
    for (const DetectFact& fact : facts) {
      if (fact.id != agent.id) continue;
      // The member has passed detect_facts' check, so the last branch stands for
      // coverableWhenAbsent. A later fact for the same id and member overwrites an earlier one.
      // Facts never change installed or found_via.
      std::optional<std::string>& member = fact.member == "path"      ? detection.path
                                           : fact.member == "version" ? detection.version
                                           : fact.member == "unavailableReason"
                                               ? detection.unavailable_reason
                                               : detection.coverable_when_absent;
      member = fact.value;
    }
    found.push_back(std::move(detection));
  }
  return found;
}

}  // namespace pellix::sim
