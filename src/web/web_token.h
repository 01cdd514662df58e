// pellix-web's per-run secret: what every request must show, and the comparison that does not
// tell how much of a guess was right.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// 32 bytes from the system's random source, as 64 lowercase hex digits.
Result<std::string> random_token();

// Whether `given` equals `expected`, taking the same time whatever `given` holds.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace pellix
