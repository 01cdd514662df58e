// Outside Windows the "user PATH" is the shell's start-up file: one line that puts `link_dir`
// on the PATH of new terminals, appended when missing and taken back byte for byte.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

// Chosen by the last segment of $SHELL: zsh -> $ZDOTDIR/.zshrc (else home/.zshrc), bash ->
// home/.bashrc, fish -> home/.config/fish/conf.d/pellix.fish, anything else -> home/.profile.
std::filesystem::path shell_profile_file(const std::filesystem::path& home, std::string_view shell,
                                         const std::optional<std::string>& zdotdir);

// The line for that shell, without its line end.
std::string profile_line(std::string_view shell);

// Whether some line of `content` is `line` (a CR before the line feed does not count).
bool holds_line(std::string_view content, std::string_view line);

// The bytes appended to `content` to add `line`: a line feed first when the content does not
// end with one, then the line and a line feed.
std::string appended_text(std::string_view content, std::string_view line);

// `content` without what `appended_text` once added: the last line equal to the appended line
// goes with its line end, and the line feed put before it goes too while nothing follows it.
// Absent when the line is no longer there.
std::optional<std::string> without_appended_text(std::string_view content, std::string_view text);

struct ProfileChange {
  bool appended = false;  // false: the file held the line already
  std::string text;       // the bytes appended, for the journal
};

// Called before anything changes with the text about to be appended and what is about to be
// created: the missing folders, outermost first, then the file (for a link, those of its
// destination). An error stops the change.
using BeforeProfileWrite = std::function<Status(
    std::string_view text, const std::vector<std::filesystem::path>& creating)>;

// Appends the line unless the file holds it, creating the file and its folders when missing.
// `before_write` (when given) sees the change first, so it can be recorded before it exists.
// Errors: "cannot read {path}: ...", "cannot create {path}: ...", "cannot write {path}: ...", or
// `before_write`'s own.
Result<ProfileChange> add_profile_line(const std::filesystem::path& file, std::string_view line,
                                       const BeforeProfileWrite& before_write = {});

// Takes back what `add_profile_line` appended (`text`), keeping every other byte. A missing
// file or a line no longer there is no error; the file is replaced through a temporary file
// beside the destination of any symbolic links, with its permissions kept.
Status remove_profile_text(const std::filesystem::path& file, std::string_view text);

}  // namespace pellix
