// The account a Windows process runs as, as its SID's bytes.
#pragma once

#include <windows.h>

#include <vector>

#include "base/result.h"

namespace pellix {

// The SID of the user `process` runs as (a handle with PROCESS_QUERY_LIMITED_INFORMATION); the
// error is the system's text.
Result<std::vector<unsigned char>> process_user_sid(HANDLE process);

// The SID of the user this process runs as.
Result<std::vector<unsigned char>> current_user_sid();

}  // namespace pellix
