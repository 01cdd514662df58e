// What the page may ask of the shell besides the program's own commands: the opener within its
// limits, a restart of the program, and the updater's five operations. Everything else is refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/updater_operations.h"

namespace pellix {

enum class ShellOperation {
  OpenUrl,   // http, https, mailto and tel only
  OpenPath,  // only inside $HOME/.config/pellix/
  Reveal,    // show a file in its folder
  Restart,   // relaunch the program
};

// The page's name of the operation: "open_url", "open_path", "reveal", "restart".
std::string_view shell_operation_name(ShellOperation operation);

// The operation a page call names, or the refusal for one the permission set does not grant
// (exiting the program, the child-process plugin, anything unknown).
Result<ShellOperation> granted_shell_operation(std::string_view name);

// The updater operation a permission name grants ("updater:check", "updater:download",
// "updater:install", "updater:download_and_install", "updater:release"), or the refusal.
Result<UpdaterOperation> granted_updater_operation(std::string_view name);

// Checks the argument of a granted operation against its limits.
Status check_shell_argument(ShellOperation operation, const std::string& argument,
                            const std::filesystem::path& home);

// The folder to open when no file manager can show `path` selected: its parent, only when that
// is a folder (links resolved), so a file named as a folder is never opened with its application.
Result<std::filesystem::path> reveal_fallback_folder(const std::string& path);

}  // namespace pellix
