// The rules of the link plan as plain functions of text: which file is a link of ours, which
// tool belongs to another installation, whether a PATH value names a folder. The system's flavour
// is data, so every flavour's rules run on any machine.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_install/install_report.h"
#include "platform/os.h"

namespace pellix {

// Always processed in this order.
inline constexpr std::array<std::string_view, 2> kToolNames{"pellix", "kesto"};

// The file in `link_dir` that starts a tool: "{name}.cmd" (a shim) on Windows, "{name}" (a
// symbolic link) elsewhere.
std::string link_file_name(std::string_view tool, OsFlavor os);

// The whole content of a shim that starts `target_text`: @"target" %* and CR LF.
std::string shim_text(std::string_view target_text);

// The shim in `shim_folder_text` that starts `target_text`. cmd reads a batch file in the
// console's code page and expands %...% in it, so the target's path goes in as it is only when it
// is printable ASCII without '%'; else it is written relative to the shim's own folder,
// @"%~dp0{rest}" %*, which cmd expands from the name it ran the shim by, whatever the code page.
// Fails when neither form can name the target (it lies elsewhere and is not plain ASCII).
Result<std::string> shim_text_for(std::string_view target_text, std::string_view shim_folder_text);

// A shim this program wrote for `name`, for whichever version and in either form: @"...\{name}.exe"
// %* CR LF, the quoted path free of quotes and line breaks, its last segment compared without
// ASCII case.
bool is_own_shim(std::string_view text, std::string_view name);

// The path an own shim in `shim_folder_text` starts, with %~dp0 read as cmd reads it; absent for
// any other text.
std::optional<std::string> shim_target(std::string_view text, std::string_view shim_folder_text);

// A symbolic link destination this program wrote for `name`: ".../pellix/bin/{version}/{name}".
bool is_own_link(std::string_view destination_text, std::string_view name);

// Whether a tool found on PATH belongs to another installation of this same application: an
// AppImage mount, a macOS app bundle, or a Pellix folder right under Program Files.
bool is_other_installation(std::string_view path_text, OsFlavor os);

// The same folder, compared component by component, and on Windows, whose file names ignore
// case, without regard to the case of ASCII letters: a trailing separator or a "." component
// makes no difference.
bool same_path(std::string_view a, std::string_view b, OsFlavor os);

// Whether an entry of the PATH value is `folder` (`same_path`).
bool path_contains(std::string_view path_list, std::string_view folder, OsFlavor os);

// Whether `path` is `folder` or lies below it, component by component.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether `text` names `folder_text` as a folder: some occurrence of it is followed by a path
// separator, a quote, white space, a list separator or the end of the text, so ".../2.1.50/..."
// never counts as naming ".../2.1.5". On Windows the case of ASCII letters makes no difference.
bool names_folder(std::string_view text, std::string_view folder_text, OsFlavor os);

// The sentence shown with a report of this state.
std::string link_note(LinkState state, const InstallReport& report);

// The note of a report that linked nothing because linking on launch was never turned on and no
// agent program was found: the user chose nothing, so nothing says they opted out.
std::string no_agent_found_note(const InstallReport& report);

// Where the agent programs that turn automatic linking on by default are looked for.
// `appdata` and `local_appdata` are the Windows variables APPDATA and LOCALAPPDATA.
std::vector<std::filesystem::path> agent_program_folders(
    OsFlavor os, const std::filesystem::path& home, const std::optional<std::string>& appdata,
    const std::optional<std::string>& local_appdata);

// "claude", "codex", "cursor-agent", "stella"; on Windows each as NAME.exe and as NAME.cmd, the
// form npm installs.
std::vector<std::string> agent_program_files(OsFlavor os);

}  // namespace pellix
