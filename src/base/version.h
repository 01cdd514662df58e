#pragma once

#include <string_view>

namespace pellix {

// The program's own version, set by the build.
inline constexpr std::string_view kAppVersion = PELLIX_VERSION;

}  // namespace pellix
