/*
 * Runs PowerShell to add or remove the link folder in the current user's Path value under the
 * registry Environment key, and turns the child's outcome into error sentences. The folder travels
 * in the PELLIX_BIN environment variable rather than in the command text. Both scripts compare
 * Path entries split on ';' exactly, and read the value unexpanded. When they change it, they set
 * and then clear PELLIX_PATH_CHANGED at user level, a call that also announces an environment
 * change to running programs.
 */
#include "cli_install/user_path.h"

#include <cstdint>
#include <cstdio>

#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "sidecar/bounded_child.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// Each script stops at its first error ($ErrorActionPreference='Stop'), so PowerShell exits with
// 1 when a step fails; otherwise a failing SetValue would be followed by $k.Close() and the
// script would end with 0.
constexpr std::string_view kAddScript =
    R"ps($ErrorActionPreference='Stop'; $d=$env:PELLIX_BIN; $k=[Microsoft.Win32.Registry]::CurrentUser.CreateSubKey('Environment'); $p=$k.GetValue('Path',$null,[Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames); if($null -eq $p){ $p='' }; if(($p -split ';') -notcontains $d){ if($p.Length -gt 0){ $p=$p+';'+$d } else { $p=$d }; $k.SetValue('Path',$p,[Microsoft.Win32.RegistryValueKind]::ExpandString); [Environment]::SetEnvironmentVariable('PELLIX_PATH_CHANGED','1','User'); [Environment]::SetEnvironmentVariable('PELLIX_PATH_CHANGED',$null,'User') }; $k.Close())ps";

// Rewrites only when some entry equal to the folder was dropped, and drops every such entry. Path
// "A;B" with folder "B" becomes "A", while Path "B" leaves nothing and the value is deleted. A
// missing Path value needs no change.
constexpr std::string_view kRemoveScript =
    R"ps($ErrorActionPreference='Stop'; $d=$env:PELLIX_BIN; $k=[Microsoft.Win32.Registry]::CurrentUser.CreateSubKey('Environment'); $p=$k.GetValue('Path',$null,[Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames); if($null -ne $p){ $all=@($p -split ';'); $e=@($all | Where-Object { $_ -ne $d }); if($e.Count -ne $all.Count){ $n=($e -join ';'); if($n -eq ''){ $k.DeleteValue('Path') } else { $k.SetValue('Path',$n,[Microsoft.Win32.RegistryValueKind]::ExpandString) }; [Environment]::SetEnvironmentVariable('PELLIX_PATH_CHANGED','1','User'); [Environment]::SetEnvironmentVariable('PELLIX_PATH_CHANGED',$null,'User') } }; $k.Close())ps";

// Text made only of white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view powershell_add_script() {
  return kAddScript;
}

std::string_view powershell_remove_script() {
  return kRemoveScript;
}

std::string exit_status_text(std::optional<int> code) {
  if (!code) return "without an exit code (ended by a signal)";
  // A negative code is shown as its 32-bit pattern in hex: -1073741510 gives "exit code:
  // 0xc000013a".
  if (*code < 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x",
                  static_cast<unsigned>(static_cast<std::uint32_t>(*code)));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(*code);
}

std::optional<std::string> start_failure_reason(std::string_view error, const fs::path& program) {
  const std::string prefix = "cannot start " + display_path(program) + ": ";
  // Only an error that begins with exactly "cannot start {program}: " is reworded; any other error
  // is passed on as it came.
  if (!error.starts_with(prefix)) return std::nullopt;
  return std::string(error.substr(prefix.size()));
}

Status run_powershell(const fs::path& program, std::string_view script,
                      const std::string& folder_text, std::chrono::seconds limit) {
  ProcessOptions options;
  options.program = program;
  // -NoProfile keeps the user's profile scripts out of the run, and -NonInteractive keeps
  // PowerShell from waiting on a prompt.
  options.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
  // The folder is passed as an environment variable, so its text never has to be quoted into the
  // script.
  options.extra_env = {{"PELLIX_BIN", folder_text}};
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  // The child is bounded by `limit`, and its output is decoded with the console code page.
  Result<ChildOutput> output =
      wait_with_limit(options, "powershell", limit, ChildText::ConsoleCodePage);
  if (!output) {
    if (std::optional<std::string> reason = start_failure_reason(output.error(), program)) {
      return fail("cannot run powershell: " + *reason);
    }
    return fail(output.error());
  }
  // A missing code is also non-zero here and is reported through `exit_status_text` as ended by a
  // signal; the trimmed standard error follows the colon.
  if (output->code != 0) {
    return fail("powershell exited " + exit_status_text(output->code) + ": " +
                std::string(trim_white_space(output->stderr_text)));
  }
  return ok_status();
}

}  // namespace pellix
