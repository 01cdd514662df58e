// Looking a command up on PATH the way the system's shell would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace pellix {

// Splits a PATH value: at ";" with double quotes removed on Windows, at ":" elsewhere.
// Empty entries are dropped.
std::vector<std::string> split_path_list(std::string_view list, OsFlavor os);

// Windows tries "{name}.exe" then "{name}.cmd" in each folder, regular files only (links
// followed). Elsewhere the first "{name}" that is a regular, executable file. The current folder
// is never searched unless PATH names it.
std::optional<std::string> find_in_path_list(std::string_view list, std::string_view name,
                                             OsFlavor os);

// `find_in_path_list` over this process's PATH; absent when PATH is unset or not Unicode.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace pellix
