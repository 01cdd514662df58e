// The Windows user PATH (the registry value HKCU\Environment\Path), changed through two fixed
// PowerShell scripts. The folder reaches the script through the variable PELLIX_BIN, never
// through the script text, so any character in it is safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

inline constexpr std::chrono::seconds kPowerShellLimit{30};

// Adds PELLIX_BIN to the user PATH unless a piece equals it (ignoring case), then announces the
// change. One line, 540 characters.
std::string_view powershell_add_script();

// Removes every piece equal to PELLIX_BIN (ignoring case), deleting the value when nothing is
// left, then announces the change. One line, 605 characters.
std::string_view powershell_remove_script();

// "exit code: 3"; a code with the highest bit set in hexadecimal ("exit code: 0xc0000005");
// "without an exit code (ended by a signal)" when there is none.
std::string exit_status_text(std::optional<int> code);

// Runs `program` -NoProfile -NonInteractive -Command {script} with PELLIX_BIN = `folder_text`,
// waiting at most `limit`. Errors: "cannot run powershell: {error}", the overrun error of
// `wait_with_limit`, or "powershell exited {status}: {stderr, trimmed}".
Status run_powershell(const std::filesystem::path& program, std::string_view script,
                      const std::string& folder_text,
                      std::chrono::seconds limit = kPowerShellLimit);

// The system's own steps (PowerShell found by the normal program search). Only the Windows
// build can change the user PATH this way; elsewhere they fail.
Status add_to_user_path(const std::string& folder_text);
Status remove_from_user_path(const std::string& folder_text);

// The reason alone when `error` is the start error of `program` from `wait_with_limit`.
std::optional<std::string> start_failure_reason(std::string_view error,
                                                const std::filesystem::path& program);

}  // namespace pellix
