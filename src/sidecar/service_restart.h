// Restarting the collector's service after an update, so it runs the new build.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "activity/activity.h"
#include "base/result.h"

namespace pellix {

enum class RestartOutcome { Restarted, NotRunning, Unsupported };

// "restarted", "not_running", "unsupported".
std::string_view restart_outcome_word(RestartOutcome outcome);

// Counts as work in flight for its whole run.
Result<RestartOutcome> restart_kesto_service(Activity& activity);

// The systemd user unit of the collector.
inline constexpr std::string_view kCollectorUnit = "kestod.service";
inline constexpr std::chrono::seconds kServiceCommandLimit{30};

// The restart through the given `systemctl`: not active -> not running; else restart it.
Result<RestartOutcome> restart_user_unit(const std::filesystem::path& systemctl,
                                         std::chrono::seconds limit);

}  // namespace pellix
