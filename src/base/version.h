#pragma once

#include <string_view>

namespace pellix {

// The program's own version, set by the build (PELLIX_VERSION).
extern const std::string_view kAppVersion;

}  // namespace pellix
