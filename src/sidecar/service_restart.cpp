/*
 * Asks systemctl whether the collector's user unit is active and restarts it only when it is,
 * mapping a missing user bus to Unsupported and an inactive unit to NotRunning. Each systemctl
 * call runs through wait_with_limit with the same limit, and a failed restart becomes an error
 * carrying its exit code and the last stderr line.
 */
#include "sidecar/service_restart.h"

#include "sidecar/bounded_child.h"

namespace pellix {

namespace {

// Trailing line ends and spaces are dropped first, so "x\nJob failed\n" gives "Job failed" rather
// than an empty line.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const std::size_t newline = text.find_last_of('\n');
  return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
}

bool lacks_user_bus(const ChildOutput& output) {
  return output.stderr_text.find("Failed to connect to bus") != std::string::npos ||
         output.stderr_text.find("Failed to connect to user scope bus") != std::string::npos;
}

}  // namespace

std::string_view restart_outcome_word(RestartOutcome outcome) {
  switch (outcome) {
    case RestartOutcome::Restarted:
      return "restarted";
    case RestartOutcome::NotRunning:
      return "not_running";
    case RestartOutcome::Unsupported:
      return "unsupported";
  }
  // Reached only for a value outside the three named ones.
  return "unsupported";
}

Result<RestartOutcome> restart_user_unit(const std::filesystem::path& systemctl,
                                         std::chrono::seconds limit) {
  const std::string unit(kCollectorUnit);
  ProcessOptions check{systemctl, {"--user", "is-active", unit}, {}, false, true, true};
  Result<ChildOutput> active = wait_with_limit(check, "systemctl --user is-active " + unit, limit);
  if (!active) return fail(active.error());
  // Checked before the exit code, so a bus failure reads as Unsupported whatever code systemctl
  // gave.
  if (lacks_user_bus(*active)) return RestartOutcome::Unsupported;
  if (active->code != 0) return RestartOutcome::NotRunning;

  const std::string label = "systemctl --user restart " + unit;
  ProcessOptions restart{systemctl, {"--user", "restart", unit}, {}, false, true, true};
  Result<ChildOutput> restarted = wait_with_limit(restart, label, limit);
  if (!restarted) return fail(restarted.error());
  if (restarted->code == 0) return RestartOutcome::Restarted;
  const std::string reason = last_line(restarted->stderr_text);
  const std::string code =
      restarted->code ? "exit code " + std::to_string(*restarted->code) : "no exit code";
  return fail(label + " failed (" + code + ")" + (reason.empty() ? "" : ": " + reason));
}

}  // namespace pellix
