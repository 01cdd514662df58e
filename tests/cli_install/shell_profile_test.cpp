/*
 * Tests how a shell's startup file is chosen and how one PATH line is added to it and taken back
 * out. shell_profile_file and profile_line pick the file and the line for a shell. holds_line,
 * appended_text and without_appended_text work on text alone. add_profile_line and
 * remove_profile_text apply them to real files in a temporary folder, through symbolic links, hard
 * links, missing folders and a size limit. The ProfileChange that add_profile_line returns carries
 * the exact text it appended, and remove_profile_text is given that text to undo the change.
 */
#include "cli_install/shell_profile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/other_user.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// The line profile_line gives for a non-fish shell. The text tests below add it and take it back
// out. It is 36 bytes long.
const std::string kLine = "export PATH=\"$HOME/.local/bin:$PATH\"";

TEST(ShellProfileFile, ChosenByTheShellsName) {
  // Each case gives a SHELL value, an optional zsh folder override and the expected file under
  // home "/h". Only the last path component picks the file. An empty override counts as unset,
  // only zsh reads it, and an empty or unknown shell falls back to .profile.
  struct Case {
    const char* shell;
    std::optional<std::string> zdotdir;
    const char* file;
  } cases[] = {
      {"/bin/bash", std::nullopt, "/h/.bashrc"},
      {"/usr/local/bin/bash", std::nullopt, "/h/.bashrc"},
      {"/usr/bin/zsh", std::nullopt, "/h/.zshrc"},
      {"/usr/bin/zsh", "/h/.config/zsh", "/h/.config/zsh/.zshrc"},
      {"/usr/bin/zsh", "", "/h/.zshrc"},
      {"/usr/bin/fish", std::nullopt, "/h/.config/fish/conf.d/pellix.fish"},
      {"/bin/sh", std::nullopt, "/h/.profile"},
      {"/bin/dash", "/z", "/h/.profile"},
      {"", std::nullopt, "/h/.profile"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell_profile_file("/h", c.shell, c.zdotdir), c.file) << c.shell;
  EXPECT_EQ(profile_line("/bin/bash"), kLine);
  // fish gets its own command instead of the export line, matching the conf.d file chosen for it
  // above.
  EXPECT_EQ(profile_line("/usr/bin/fish"), "fish_add_path -g $HOME/.local/bin");
}

TEST(ShellProfileText, TakingBackRestoresEveryByte) {
  // Covers empty text, a missing final line feed, CR LF endings, a lone CR, only line feeds, and
  // bytes outside ASCII.
  const std::string contents[] = {
      "",
      "alias ll='ls -l'",
      "alias ll='ls -l'\n",
      "a\r\nb\r\n",
      "a\r\nb",
      "a\r",
      "\n\n",
      "# unicode \xC3\xA9 and a stray \xFF byte\n",
  };
  for (const std::string& content : contents) {
    // Precondition: the line is absent, so appended_text must produce something to add.
    ASSERT_FALSE(holds_line(content, kLine));
    const std::string added = appended_text(content, kLine);
    const std::string after = content + added;
    EXPECT_TRUE(holds_line(after, kLine));
    // The round trip must return the original bytes exactly, whatever the original's line endings
    // or final byte.
    EXPECT_EQ(without_appended_text(after, added), content) << content;
  }
}

TEST(ShellProfileText, OnlyTheLastCopyOfTheLineGoesAndLaterLinesStay) {
  // "x" has no final line feed, so the added text starts with one to end the user's last line.
  const std::string added = appended_text("x", kLine);  // with a line feed in front
  ASSERT_EQ(added, "\n" + kLine + "\n");
  // The user copied the line once more above and wrote after it.
  EXPECT_EQ(without_appended_text("x\n" + kLine + "\ny\n" + kLine + "\nz", added),
            "x\n" + kLine + "\ny\nz");
  // Something follows the line now, so the line feed put in front of it stays.
  EXPECT_EQ(without_appended_text("x\n" + kLine + "\nmore\n", added), "x\nmore\n");
  // A line converted to CR LF still counts as ours.
  EXPECT_EQ(without_appended_text("x\r\n" + kLine + "\r\n", kLine + "\n"), "x\r\n");
  // Gone already, or only part of a longer line: nothing to take back.
  EXPECT_EQ(without_appended_text("x\n", added), std::nullopt);
  // A commented-out copy is part of a longer line, so it is no match. nullopt means nothing to
  // take back, which is not the same as an empty result.
  EXPECT_EQ(without_appended_text("# " + kLine + "\n", kLine + "\n"), std::nullopt);
  // A line ending in CR LF still counts as the line.
  EXPECT_TRUE(holds_line("a\r\n" + kLine + "\r\n", kLine));
  // Matching is on whole lines, so leading spaces make a different line.
  EXPECT_FALSE(holds_line("  " + kLine, kLine));
}

class ShellProfileFileEdit : public ::testing::Test {
 protected:
  // Adds the line and notes what it said, before any change, it was about to create.
  Result<ProfileChange> add_seeing(const fs::path& file, std::string_view line) {
    // Cleared first so that a run that announces nothing leaves the list empty, as checked after
    // the first add below.
    creating_.clear();
    return add_profile_line(file, line,
                            [&](std::string_view, const std::vector<fs::path>& creating) {
                              for (const fs::path& path : creating) {
                                std::error_code error;
                                EXPECT_FALSE(fs::exists(fs::symlink_status(path, error)))
                                    << path << " was there before it was announced";
                              }
                              creating_ = creating;
                              return ok_status();
                            });
  }

  testing::TempDir tmp_;
  std::vector<fs::path> creating_;
};

TEST_F(ShellProfileFileEdit, AddsOnceAndTakesBackThroughALink) {
  const fs::path real = tmp_ / "dotfiles/bashrc";
  testing::write_file(real, "a\r\nb");
  fs::create_symlink(real, tmp_ / ".bashrc");
  // Unusual permission bits on the link's target, so the test can check that editing through the
  // link keeps them.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  Result<ProfileChange> first = add_seeing(tmp_ / ".bashrc", kLine);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->appended);
  // The file already exists, so nothing is announced as created.
  EXPECT_TRUE(creating_.empty());
  // The text goes into the link's target. A bare line feed ends "b" even though the file uses CR
  // LF.
  EXPECT_EQ(testing::read_file(real), "a\r\nb\n" + kLine + "\n");

  Result<ProfileChange> again = add_profile_line(tmp_ / ".bashrc", kLine);
  ASSERT_TRUE(again.ok());
  // The line is already there, so the second add appends nothing and the file is unchanged.
  EXPECT_FALSE(again->appended);
  EXPECT_EQ(testing::read_file(real), "a\r\nb\n" + kLine + "\n");

  // first->text is "\n" plus the line plus "\n". Removing it restores the file with no final line
  // feed.
  ASSERT_TRUE(remove_profile_text(tmp_ / ".bashrc", first->text).ok());
  EXPECT_EQ(testing::read_file(real), "a\r\nb");
  // The link is still a link, so the target was edited and the link was not replaced by a plain
  // file.
  EXPECT_TRUE(fs::is_symlink(tmp_ / ".bashrc"));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Taking back text that is already gone, or from a file that does not exist, is not an error.
  EXPECT_TRUE(remove_profile_text(tmp_ / ".bashrc", first->text).ok()) << "nothing left to do";
  EXPECT_TRUE(remove_profile_text(tmp_ / "missing", first->text).ok());
}

TEST_F(ShellProfileFileEdit, ADiskThatFillsUpLeavesNoHalfLine) {
  // 4086 bytes without a final line feed. The text to add is 1 + 36 + 1 = 38 bytes.
  const std::string old(4086, '#');
  // A plain file is replaced whole; one with another hard link is appended to in place.
  for (const bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "hard-linked" : "plain");
    // Clears the previous iteration's files, including the second hard link.
    fs::remove_all(tmp_ / "home");
    const fs::path file = tmp_ / "home/.bashrc";
    testing::write_file(file, old);
    if (hard_linked) fs::create_hard_link(file, tmp_ / "home/dotfiles-bashrc");
    std::string why;
    // The room left for the file ends a few bytes into the line.
    const std::optional<std::string> outcome = testing::run_in_child(
        [&] {
          // Ignoring SIGXFSZ makes a write past the limit fail with "File too large" instead of
          // killing the child.
          std::signal(SIGXFSZ, SIG_IGN);
          // 4086 + 10 = 4096 bytes fit, so only 10 of the 38 bytes can be written.
          const rlim_t room = old.size() + 10;
          const rlimit limit{room, room};
          // The limit is set in a child process, so the test process keeps its own file size
          // limit.
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
          Result<ProfileChange> change = add_profile_line(file, kLine);
          return change.ok() ? std::string("added") : change.error();
        },
        &why);
    ASSERT_TRUE(outcome.has_value()) << why;
    EXPECT_EQ(*outcome, "cannot write " + file.string() + ": File too large");
    // Unchanged, so no partial line was left behind in either the replace case or the append case.
    EXPECT_EQ(testing::read_file(file), old);
    // The link count is unchanged: the in-place append kept the second name, and the whole-file
    // replace did not add one.
    EXPECT_EQ(fs::hard_link_count(file), hard_linked ? 2u : 1u);
    // Only the expected names remain, so no temporary file survived the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "home"), fs::directory_iterator()),
              hard_linked ? 2 : 1)
        << "a temporary file left";
  }
}

TEST_F(ShellProfileFileEdit, AMissingFileIsCreatedWithItsFolders) {
  const fs::path file = tmp_ / "h/.config/fish/conf.d/pellix.fish";
  // h/.config already exists, so only the folders below it and the file are missing.
  testing::write_file(tmp_ / "h/.config/other", "");
  Result<ProfileChange> change = add_seeing(file, "fish_add_path -g $HOME/.local/bin");
  ASSERT_TRUE(change.ok()) << change.error();
  // Only the missing paths are announced, outermost folder first and the file last.
  EXPECT_EQ(creating_,
            (std::vector<fs::path>{tmp_ / "h/.config/fish", tmp_ / "h/.config/fish/conf.d", file}));
  // A new file gets the line and its line feed with no line feed in front.
  EXPECT_EQ(testing::read_file(file), "fish_add_path -g $HOME/.local/bin\n");
}

TEST_F(ShellProfileFileEdit, AHardLinkedFileStaysOneFileWithItsOtherNames) {
  const fs::path real = tmp_ / "dotfiles/bashrc";
  testing::write_file(real, "alias ll='ls -l'\n");
  fs::create_hard_link(real, tmp_ / ".bashrc");
  // Both names must still refer to one file: a link count of two and the same file.
  const auto same_file = [&] {
    return fs::hard_link_count(real) == 2 && fs::equivalent(real, tmp_ / ".bashrc");
  };

  Result<ProfileChange> change = add_profile_line(tmp_ / ".bashrc", kLine);
  ASSERT_TRUE(change.ok()) << change.error();
  EXPECT_TRUE(same_file()) << "split from its other name";
  EXPECT_EQ(testing::read_file(real), "alias ll='ls -l'\n" + kLine + "\n");
  ASSERT_TRUE(remove_profile_text(tmp_ / ".bashrc", change->text).ok());
  EXPECT_TRUE(same_file());
  EXPECT_EQ(testing::read_file(real), "alias ll='ls -l'\n");

  // A line that is no longer the end cannot be taken out in one step: the user is told.
  change = add_profile_line(tmp_ / ".bashrc", kLine);
  ASSERT_TRUE(change.ok());
  // Appends through write_file to the same file, so the line is no longer at the end and both
  // names still refer to one file.
  testing::write_file(real, testing::read_file(real) + "export EDITOR=vi\n");  // in place
  const std::string before = testing::read_file(real);
  // Taking the line out of the middle would need the file rewritten. Because the file has other
  // hard links, the call refuses and returns the error checked below.
  Status removed = remove_profile_text(tmp_ / ".bashrc", change->text);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "cannot take the line out of " + (tmp_ / ".bashrc").string() +
                                 " without parting it from its other hard links; remove this "
                                 "line yourself: " +
                                 kLine);
  // The refusal changes nothing.
  EXPECT_EQ(testing::read_file(real), before);
  EXPECT_TRUE(same_file());
}

TEST_F(ShellProfileFileEdit, ALinkToAMissingFileRecordsTheFileItMakes) {
  fs::create_directories(tmp_ / "dotfiles");
  // A link to a file that does not exist yet.
  fs::create_symlink(tmp_ / "dotfiles/bashrc", tmp_ / ".bashrc");
  Result<ProfileChange> change = add_seeing(tmp_ / ".bashrc", kLine);
  ASSERT_TRUE(change.ok()) << change.error();
  // The created path is the link's target, not the link itself.
  EXPECT_EQ(creating_, std::vector<fs::path>{tmp_ / "dotfiles/bashrc"});
  EXPECT_TRUE(fs::is_symlink(tmp_ / ".bashrc"));
  EXPECT_EQ(testing::read_file(tmp_ / "dotfiles/bashrc"), kLine + "\n");
}

TEST_F(ShellProfileFileEdit, AFolderWhereTheFileBelongsFailsWithASentence) {
  fs::create_directories(tmp_ / ".bashrc/inside");
  Result<ProfileChange> change = add_profile_line(tmp_ / ".bashrc", kLine);
  ASSERT_FALSE(change.ok());
  // rfind(prefix, 0) == 0 checks that the error starts with the prefix; the system's reason
  // follows it.
  EXPECT_EQ(change.error().rfind("cannot read " + (tmp_ / ".bashrc").string() + ": ", 0), 0u)
      << change.error();
  // Removal reports the same unreadable path instead of treating it as nothing to do.
  Status removed = remove_profile_text(tmp_ / ".bashrc", kLine + "\n");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("cannot read ", 0), 0u);
}

}  // namespace
}  // namespace pellix
