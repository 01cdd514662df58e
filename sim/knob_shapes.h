// The knobs that shape answers and files, read and checked in one place so that a mistyped
// value stops the tool with a clear sentence instead of producing a shape nobody asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim_result.h"

namespace pellix::sim {

// What PELLIX_SIM_SERVICE_ANSWERS gives for a user route ("organizations" or "workspaces"): a
// three-digit status, "text", "long", "empty" or "redirect"; absent to answer as usual.
std::optional<std::string> service_answer_for(std::string_view route);

// Checks every knob whose value has a fixed form; the first problem as one sentence.
Status check_knobs();

}  // namespace pellix::sim
