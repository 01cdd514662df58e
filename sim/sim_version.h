// The version the stand-in tool and its collector report: the version of the build they come
// with, so a fresh enrolment matches the program beside them.
#pragma once

#include <string_view>

namespace pellix::sim {

inline constexpr std::string_view kToolVersion = PELLIX_SIM_VERSION;

}  // namespace pellix::sim
