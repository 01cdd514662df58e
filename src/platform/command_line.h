// The command line a Windows child gets: CreateProcessW takes one string, and the child's C
// runtime splits it back into arguments. Pure, so its rules are tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

// The program in double quotes (argument 0 knows no escapes, so a program containing a double
// quote fails), then each argument quoted the way the C runtime's parser reads it back exactly:
// an argument that is empty or holds a space, tab, line break or double quote is put in double
// quotes, a double quote inside becomes \", and backslashes are doubled where they come before
// a double quote (the closing one included). An argument holding a NUL character fails.
Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args);

}  // namespace pellix
