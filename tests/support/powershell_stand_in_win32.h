// The user PATH value HKCU\Environment\Path and the stand-in powershell.exe
// (tests/helpers/powershell_stand_in_win32.cpp) in the place where Windows keeps its own, for the
// Windows tests of the user PATH step.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace pellix::testing {

struct PathValue {
  std::string text;
  DWORD type = 0;
};

// Where Windows keeps powershell.exe.
std::filesystem::path system_powershell();

// A value of HKCU\Environment, unexpanded; absent when there is none.
std::optional<PathValue> read_value(const wchar_t* name);

// Sets HKCU\Environment\Path, or deletes it for nullopt.
void write_value(const std::optional<std::string>& text, DWORD type = REG_SZ);

// For its lifetime the stand-in is the system's powershell.exe (Wine keeps a stub there that
// does nothing) and PELLIX_SIM_POWERSHELL is unset; the user PATH value and the system's file
// come back afterwards.
class PowerShellStandIn {
 public:
  PowerShellStandIn();
  ~PowerShellStandIn();
  PowerShellStandIn(const PowerShellStandIn&) = delete;
  PowerShellStandIn& operator=(const PowerShellStandIn&) = delete;

 private:
  std::optional<PathValue> saved_;
  ScopedEnv knob_;
};

}  // namespace pellix::testing
