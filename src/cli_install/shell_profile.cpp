#include "cli_install/shell_profile.h"

#include <system_error>

#include "cli_install/tool_copies.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "state/json_file.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::string_view shell_name(std::string_view shell) {
  const std::size_t slash = shell.find_last_of('/');
  return slash == std::string_view::npos ? shell : shell.substr(slash + 1);
}

struct Line {
  std::size_t start;      // first byte
  std::size_t next;       // first byte after its line feed, or the end
  std::string_view text;  // without the line feed and a CR before it
};

std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) end = content.size();
    std::string_view text = content.substr(start, end - start);
    if (text.ends_with('\r')) text.remove_suffix(1);
    lines.push_back({start, next, text});
    start = next;
  }
  return lines;
}

// A start-up file hard-linked elsewhere (a dotfiles folder) must not be replaced by a new file.
bool has_other_links(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t links = fs::hard_link_count(file, error);
  return !error && links > 1;
}

}  // namespace

fs::path shell_profile_file(const fs::path& home, std::string_view shell,
                            const std::optional<std::string>& zdotdir) {
  const std::string_view name = shell_name(shell);
  if (name == "zsh") {
    if (zdotdir && !zdotdir->empty()) return path_from_utf8(*zdotdir) / ".zshrc";
    return home / ".zshrc";
  }
  if (name == "bash") return home / ".bashrc";
  if (name == "fish") return home / ".config" / "fish" / "conf.d" / "pellix.fish";
  return home / ".profile";
}

std::string profile_line(std::string_view shell) {
  if (shell_name(shell) == "fish") return "fish_add_path -g $HOME/.local/bin";
  return "export PATH=\"$HOME/.local/bin:$PATH\"";
}

bool holds_line(std::string_view content, std::string_view line) {
  for (const Line& each : split_lines(content)) {
    if (each.text == line) return true;
  }
  return false;
}

std::string appended_text(std::string_view content, std::string_view line) {
  std::string text;
  if (!content.empty() && !content.ends_with('\n')) text += '\n';
  text += line;
  text += '\n';
  return text;
}

std::optional<std::string> without_appended_text(std::string_view content, std::string_view text) {
  std::string_view line = text;
  const bool separator_added = line.starts_with('\n');
  if (separator_added) line.remove_prefix(1);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;

  const std::vector<Line> lines = split_lines(content);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->text != line) continue;
    std::size_t from = it->start;
    if (separator_added && it->next == content.size() && from > 0 && content[from - 1] == '\n') {
      --from;  // the line feed put in front of it, while nothing has been added after it
    }
    std::string kept(content.substr(0, from));
    kept += content.substr(it->next);
    return kept;
  }
  return std::nullopt;
}

Result<ProfileChange> add_profile_line(const fs::path& file, std::string_view line,
                                       const BeforeProfileWrite& before_write) {
  ProfileChange change;
  bool missing = false;
  Result<std::string> content = read_file_bytes(file, &missing);
  if (!content && !missing)
    return fail("cannot read " + display_path(file) + ": " + content.error());
  const std::string existing = content ? *content : std::string();
  if (!missing && holds_line(existing, line)) return change;

  // A link to a missing file (a dotfiles link whose file is gone) makes its destination: that
  // file, and its folders, are what Pellix creates and takes back.
  const fs::path target = resolve_links(file);
  std::vector<fs::path> creating;
  if (missing) {
    creating = missing_folders(target.parent_path());
    creating.push_back(target);
  }
  change.text = appended_text(existing, line);
  if (before_write) {
    if (Status ready = before_write(change.text, creating); !ready) return fail(ready.error());
  }
  if (missing) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
      return fail("cannot create " + display_path(target.parent_path()) + ": " + error.message());
  }
  // Written whole and renamed into place, so a full disk or a kill never leaves half a line; a
  // file with other hard links gets the line in place instead, so they keep seeing one file.
  Status written = has_other_links(target) ? append_in_place(target, change.text)
                                           : replace_file_durably(target, existing + change.text);
  if (!written) return fail("cannot write " + display_path(file) + ": " + written.error());
  change.appended = true;
  return change;
}

Status remove_profile_text(const fs::path& file, std::string_view text) {
  bool missing = false;
  Result<std::string> content = read_file_bytes(file, &missing);
  if (!content) {
    if (missing) return ok_status();
    return fail("cannot read " + display_path(file) + ": " + content.error());
  }
  std::optional<std::string> kept = without_appended_text(*content, text);
  if (!kept) return ok_status();

  const fs::path target = resolve_links(file);
  Status written = ok_status();
  if (!has_other_links(target)) {
    written = replace_file_durably(target, *kept);
  } else if (std::string_view(*content).starts_with(*kept)) {
    written = truncate_in_place(target, kept->size());  // the line is still the file's end
  } else {
    std::string_view line = text;
    while (!line.empty() && (line.front() == '\n' || line.back() == '\n')) {
      line = line.front() == '\n' ? line.substr(1) : line.substr(0, line.size() - 1);
    }
    return fail("cannot take the line out of " + display_path(target) +
                " without parting it from its other hard links; remove this line yourself: " +
                std::string(line));
  }
  if (!written) return fail("cannot write " + display_path(target) + ": " + written.error());
  return ok_status();
}

}  // namespace pellix
