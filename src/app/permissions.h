// What the page may ask of the shell besides the program's own commands: the opener within its
// limits, and a restart of the program. Everything else is refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

enum class ShellOperation {
  OpenUrl,   // http, https, mailto and tel only
  OpenPath,  // only inside $HOME/.config/pellix/
  Reveal,    // show a file in its folder
  Restart,   // relaunch the program
};

// The operation a page call names, or the refusal for one the permission set does not grant
// (exiting the program, the child-process plugin, anything unknown).
Result<ShellOperation> granted_shell_operation(std::string_view name);

// Checks the argument of a granted operation against its limits.
Status check_shell_argument(ShellOperation operation, const std::string& argument,
                            const std::filesystem::path& home);

}  // namespace pellix
