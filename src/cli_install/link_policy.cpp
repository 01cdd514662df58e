/*
 * Holds the text rules of linking. It writes a Windows shim batch file and reads one back,
 * recognises a symlink or shim as one of this program's, and compares paths by component or finds
 * them inside other text, following each flavour's separator and case rules. The note helpers
 * build the messages the install report carries. The agent helpers list the folders and file names
 * where agent programs are looked for.
 */
#include "cli_install/link_policy.h"

#include <algorithm>

#include "base/ascii.h"
#include "platform/path_text.h"
#include "state/path_lookup.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShimStart = "@\"";
// Six bytes: the closing quote, a space, %*, CR and LF.
constexpr std::string_view kShimEnd = "\" %*\r\n";
// What cmd expands to the drive and folder of the batch file it runs, with a trailing separator.
constexpr std::string_view kShimFolder = "%~dp0";

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_separator(char c, OsFlavor os) {
  return c == '/' || (os == OsFlavor::Windows && c == '\\');
}

// The segments between separators, empty ones included.
std::vector<std::string_view> split_segments(std::string_view text, OsFlavor os) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i], os)) {
      segments.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return segments;
}

// A marker for a rooted path, then every component except empty and "." ones.
std::vector<std::string_view> path_components(std::string_view text, OsFlavor os) {
  std::vector<std::string_view> components;
  // The "/" marker keeps a rooted path from equalling the same relative one; a drive letter such
  // as "C:" is an ordinary component.
  if (!text.empty() && is_separator(text.front(), os)) components.push_back("/");
  for (std::string_view segment : split_segments(text, os)) {
    if (!segment.empty() && segment != ".") components.push_back(segment);
  }
  return components;
}

// Text a batch file can hold as it is: the same bytes in every code page, nothing to expand.
bool cmd_reads_as_is(std::string_view text) {
  // Bytes 0x80 and above fail this test whether char is signed or not, and a '%' is rejected
  // because cmd would expand it.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '%'; });
}

// The path between the quotes of a shim of the form @"path" %* CR LF, free of quotes and line
// breaks.
std::optional<std::string_view> shim_quoted_path(std::string_view text) {
  // The text must be at least eight bytes, so the start and end cannot overlap; exactly eight
  // bytes gives an empty path.
  if (text.size() <= 7 || !text.starts_with(kShimStart) || !text.ends_with(kShimEnd)) {
    return std::nullopt;
  }
  const std::string_view quoted =
      text.substr(kShimStart.size(), text.size() - kShimStart.size() - kShimEnd.size());
  if (quoted.find_first_of("\"\r\n") != std::string_view::npos) return std::nullopt;
  return quoted;
}

}  // namespace

std::string link_file_name(std::string_view tool, OsFlavor os) {
  std::string name(tool);
  if (os == OsFlavor::Windows) name += ".cmd";
  return name;
}

std::string shim_text(std::string_view target_text) {
  std::string text(kShimStart);
  text += target_text;
  text += kShimEnd;
  return text;
}

Result<std::string> shim_text_for(std::string_view target_text, std::string_view shim_folder_text) {
  // An ASCII target without '%' goes in quoted, as it is.
  if (cmd_reads_as_is(target_text)) return shim_text(target_text);
  const std::vector<std::string_view> folder = path_components(shim_folder_text, OsFlavor::Windows);
  const std::vector<std::string_view> target = path_components(target_text, OsFlavor::Windows);
  // The target must lie strictly below the folder, with components compared ignoring ASCII case.
  // Example: folder C:\Dé\Pellix\bin and target C:\Dé\pellix\bin\1.2\pellix.exe give rest
  // 1.2\pellix.exe and the shim @"%~dp01.2\pellix.exe" %*, leaving the non-ASCII part to %~dp0.
  const bool inside =
      target.size() > folder.size() &&
      std::equal(folder.begin(), folder.end(), target.begin(), equal_ignoring_ascii_case);
  if (inside) {
    std::string rest;
    for (std::size_t i = folder.size(); i < target.size(); ++i) {
      rest += rest.empty() ? "" : "\\";
      rest += target[i];
    }
    // The part below the folder must itself be ASCII without '%'.
    if (cmd_reads_as_is(rest)) return shim_text(std::string(kShimFolder) + rest);
  }
  return fail("cmd cannot start " + std::string(target_text) +
              " from a shim: the path has characters outside ASCII or a '%' and does not lie "
              "below " +
              std::string(shim_folder_text));
}

bool is_own_shim(std::string_view text, std::string_view name) {
  const std::optional<std::string_view> quoted = shim_quoted_path(text);
  if (!quoted) return false;
  // split_segments always returns at least one segment, so back() is the file name even when the
  // path has no separator.
  const std::string_view last = split_segments(*quoted, OsFlavor::Windows).back();
  return equal_ignoring_ascii_case(last, std::string(name) + ".exe");
}

std::optional<std::string> shim_target(std::string_view text, std::string_view shim_folder_text) {
  const std::optional<std::string_view> quoted = shim_quoted_path(text);
  if (!quoted) return std::nullopt;
  // A shim that names its target absolutely is returned as written.
  if (!quoted->starts_with(kShimFolder)) return std::string(*quoted);
  std::string target(shim_folder_text);
  // %~dp0 expands with a trailing separator, so one is added when the folder text lacks it:
  // %~dp01.2\pellix.exe under C:\X\bin becomes C:\X\bin\1.2\pellix.exe.
  if (!target.empty() && !is_separator(target.back(), OsFlavor::Windows)) target += '\\';
  target += quoted->substr(kShimFolder.size());
  return target;
}

bool is_own_link(std::string_view destination_text, std::string_view name) {
  // Splits with Linux rules, so only '/' separates. Example: /h/.local/share/pellix/bin/1.2/pellix
  // is a link for pellix, but /h/pellix/bin/../pellix is not.
  const std::vector<std::string_view> segments = split_segments(destination_text, OsFlavor::Linux);
  if (segments.size() < 4) return false;
  const std::size_t n = segments.size();
  const std::string_view version = segments[n - 2];
  if (version.empty() || version == "." || version == "..") return false;
  return segments[n - 1] == name && segments[n - 3] == "bin" && segments[n - 4] == "pellix";
}

bool is_other_installation(std::string_view path_text, OsFlavor os) {
  std::string text;
  text.reserve(path_text.size());
  // The text is lowered on every flavour, and on Windows backslashes become slashes, so C:\Program
  // Files\Pellix\pellix.exe matches.
  for (char c : path_text) text += (os == OsFlavor::Windows && c == '\\') ? '/' : ascii_lower(c);
  if (text.starts_with("/tmp/.mount_pellix")) return true;
  const std::vector<std::string_view> segments = split_segments(text, OsFlavor::Linux);
  // The loop stops before the last segment, so a pair match always has its second segment.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (i + 2 < segments.size() && segments[i] == "pellix.app" && segments[i + 1] == "contents" &&
        segments[i + 2] == "macos") {
      return true;
    }
    if ((segments[i] == "program files" || segments[i] == "program files (x86)") &&
        segments[i + 1] == "pellix") {
      return true;
    }
  }
  return false;
}

bool same_path(std::string_view a, std::string_view b, OsFlavor os) {
  const std::vector<std::string_view> left = path_components(a, os);
  const std::vector<std::string_view> right = path_components(b, os);
  // ".." is not resolved, so a/../b and b differ; empty and "." components are ignored, so /a//b/
  // equals /a/b. Case is ignored only on Windows.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (os != OsFlavor::Windows ? left[i] != right[i]
                                : !equal_ignoring_ascii_case(left[i], right[i])) {
      return false;
    }
  }
  return true;
}

bool path_contains(std::string_view path_list, std::string_view folder, OsFlavor os) {
  for (const std::string& entry : split_path_list(path_list, os)) {
    // A PATH entry counts when it is the same path as the folder under same_path's rules.
    if (same_path(entry, folder, os)) return true;
  }
  return false;
}

bool path_is_inside(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer) {
    // Empty elements on the path side are skipped too, so /a/b/ counts as inside /a/b but /a/bc
    // does not. Elements are compared exactly, case included, and an empty folder contains
    // everything.
    if (outer->empty()) continue;  // a trailing separator
    while (inner != path.end() && inner->empty()) ++inner;
    if (inner == path.end() || *inner != *outer) return false;
    ++inner;
  }
  return true;
}

bool names_folder(std::string_view text_as_is, std::string_view folder_as_is, OsFlavor os) {
  // An empty folder would be found everywhere, so it names nothing.
  if (folder_as_is.empty()) return false;
  // Windows file names ignore case; lowering ASCII letters keeps every byte where it was.
  std::string lowered_text, lowered_folder;
  if (os == OsFlavor::Windows) {
    for (char c : text_as_is) lowered_text += ascii_lower(c);
    for (char c : folder_as_is) lowered_folder += ascii_lower(c);
  }
  const std::string_view text = os == OsFlavor::Windows ? lowered_text : text_as_is;
  const std::string_view folder_text = os == OsFlavor::Windows ? lowered_folder : folder_as_is;
  // Every occurrence is tried, since an early one may be the start of a longer name. Example:
  // folder /c/1.2 in "/c/1.20 /c/1.2/pellix" fails at '0', then matches before '/'. Only the byte
  // after a match is checked.
  for (std::size_t at = text.find(folder_text); at != std::string_view::npos;
       at = text.find(folder_text, at + 1)) {
    const std::size_t after = at + folder_text.size();
    if (after == text.size()) return true;
    const char next = text[after];
    if (is_separator(next, os) || next == '"' || next == '\'' || next == ' ' || next == '\t' ||
        next == '\r' || next == '\n' || next == (os == OsFlavor::Windows ? ';' : ':')) {
      return true;
    }
  }
  return false;
}

std::string link_note(LinkState state, const InstallReport& report) {
  switch (state) {
    case LinkState::Already:
      return "pellix and kesto are on PATH from " + report.dir + ".";
    case LinkState::Skipped:
      return "Existing binaries were left alone; see skipped for details.";
    case LinkState::OptedOut:
      return "Automatic linking is turned off; use \"Link into " + report.dir +
             "\" to link manually.";
    // Every other state, Linked among them, gets one of the notes below.
    default:
      break;
  }
  // A shell profile named in the report takes precedence; otherwise the note depends on whether
  // the user PATH was updated.
  if (report.profile) {
    return "Linked into " + report.dir + "; added to " + *report.profile + " for new terminals.";
  }
  if (!report.path_updated) {
    return "Linked into " + report.dir +
           ", but it could not be added to your user PATH; see skipped.";
  }
  return "Linked into your user PATH; open a new terminal.";
}

std::string no_agent_found_note(const InstallReport& report) {
  return "No AI agent program was found on this machine, so the tools were not linked on "
         "launch; use \"Link into " +
         report.dir + "\" to link them.";
}

std::vector<fs::path> agent_program_folders(OsFlavor os, const fs::path& home,
                                            const std::optional<std::string>& appdata,
                                            const std::optional<std::string>& local_appdata) {
  if (os == OsFlavor::Windows) {
    // APPDATA and LOCALAPPDATA texts take precedence over the usual folders under home.
    const fs::path roaming = appdata ? path_from_utf8(*appdata) : home / "AppData" / "Roaming";
    const fs::path local =
        local_appdata ? path_from_utf8(*local_appdata) : home / "AppData" / "Local";
    return {roaming / "npm", local / "Programs" / "claude", home / ".local" / "bin",
            home / ".codex" / "bin", home / ".cargo" / "bin"};
  }
  return {home / ".local" / "bin", home / ".codex" / "bin", home / ".cargo" / "bin",
          home / ".npm-global" / "bin", "/usr/local/bin"};
}

std::vector<std::string> agent_program_files(OsFlavor os) {
  std::vector<std::string> files;
  // Windows gets an .exe and a .cmd name for each agent, eight names in all; other flavours get
  // the four bare names.
  for (const char* agent : {"claude", "codex", "cursor-agent", "stella"}) {
    if (os != OsFlavor::Windows) {
      files.push_back(agent);
      continue;
    }
    // npm installs a command as NAME.cmd (with NAME.ps1 and a shell script beside it).
    files.push_back(std::string(agent) + ".exe");
    files.push_back(std::string(agent) + ".cmd");
  }
  return files;
}

}  // namespace pellix
