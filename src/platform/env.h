// The process environment, the user's known folders and facts about the running program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace pellix {

// The variable's value when it is set and is valid Unicode; absent otherwise.
std::optional<std::string> env_text(const char* name);

// Whether the variable is set at all, whatever its value.
bool env_is_set(const char* name);

Status set_env(const char* name, const std::string& value);

// The user's profile folder (Windows: the known folder Profile; elsewhere $HOME, else the
// password database).
std::optional<std::filesystem::path> user_profile_folder();

// The user's local application data folder (Windows: the known folder LocalAppData; elsewhere
// $XDG_DATA_HOME when it is absolute, else `home`/.local/share).
std::optional<std::filesystem::path> local_data_folder(const std::filesystem::path& home);

// The running executable's own path as the system reports it.
std::optional<std::filesystem::path> current_executable();

unsigned long current_process_id();

}  // namespace pellix
