/*
 * Tests keeping per-version copies of the bundled tools under the user's data folder, using the
 * CliHome fixture's home, program folder and settings. keep_tool_copies records the folders it
 * will create, and a copy entry in the settings journal, before it makes anything. It skips tools
 * whose copy is current and leaves no temporary file after success or failure.
 * create_dirs_recorded, list_version_dirs, remove_tool_files and remove_dir_if_empty are also
 * checked on their own, for a full disk, a missing bundled file and a file or folder in the way.
 */
#include "cli_install/tool_copies.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "cli_home.h"
#include "cli_install/journal.h"
#include "platform/files.h"
#include "support/other_user.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

using ToolCopies = testing::CliHome;

// Returns the file's inode number, or 0 when stat fails. An unchanged inode shows the copy was not
// rewritten.
ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(ToolCopies, KeepsExecutableCopiesAndRecordsTheFolder) {
  Result<fs::path> kept = keep_tool_copies(context());
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, version_dir());
  // Every folder made is recorded, outermost first, ending with the version folder.
  EXPECT_EQ(settings()["created"],
            json::array({(home() / ".local").string(), (home() / ".local/share").string(),
                         (home() / ".local/share/pellix").string(), copies().string(),
                         version_dir().string()}));
  for (const char* tool : {"pellix", "kesto"}) {
    EXPECT_EQ(testing::read_file(version_dir() / tool), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(is_executable_file(version_dir() / tool));
  }
  // One journal entry of kind "copy" naming the version folder.
  EXPECT_EQ(settings()["journal"],
            json::array({{{"kind", "copy"}, {"path", version_dir().string()}}}));

  // A current copy stays as it is; a changed bundled file is copied again.
  const ino_t first = inode(version_dir() / "pellix");
  ASSERT_TRUE(keep_tool_copies(context()).ok());
  // The copy is current, so the second run leaves it alone.
  EXPECT_EQ(inode(version_dir() / "pellix"), first);
  // Changing the bundled file makes the next run copy it again.
  write_tool("pellix", "#!/bin/sh\nexit 1 # a newer build\n");
  ASSERT_TRUE(keep_tool_copies(context()).ok());
  EXPECT_EQ(testing::read_file(version_dir() / "pellix"), "#!/bin/sh\nexit 1 # a newer build\n");
  // Both runs leave no leftover .tmp file.
  for (const auto& entry : fs::directory_iterator(version_dir())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(ToolCopies, AClockBehindTheBundledFilesCopiesThemOnce) {
  // The bundled files are dated a day ahead of the clock, as after a package built elsewhere.
  for (const char* tool : {"pellix", "kesto"}) {
    // Dates the bundled files a day ahead of the clock.
    fs::last_write_time(context().program_dir.value() / tool,
                        fs::file_time_type::clock::now() + std::chrono::hours(24));
  }
  ASSERT_TRUE(keep_tool_copies(context()).ok());
  const ino_t first = inode(version_dir() / "pellix");
  ASSERT_TRUE(keep_tool_copies(context()).ok());
  // Even with the bundled files newer than the clock, the second run must treat the first copy as
  // current.
  EXPECT_EQ(inode(version_dir() / "pellix"), first) << "copied again";
}

TEST_F(ToolCopies, AFullDiskNamesTheCopyAndTheSystemsReason) {
  // A 64 KiB tool cannot fit under the 4096-byte limit set in the child.
  write_tool("pellix", std::string(64 * 1024, 'x'));
  std::string why;
  const std::optional<std::string> outcome = testing::run_in_child(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        Result<fs::path> kept = keep_tool_copies(context());
        return kept.ok() ? std::string("kept") : kept.error();
      },
      &why);
  ASSERT_TRUE(outcome.has_value()) << why;
  // The error names the source, the destination and the system's reason.
  EXPECT_EQ(*outcome, "cannot copy " + (app() / "pellix").string() + " to " +
                          (version_dir() / "pellix").string() + ": File too large");
  EXPECT_TRUE(fs::is_empty(version_dir())) << "no temporary file is left";
}

TEST_F(ToolCopies, FailuresNameTheStepAndLeaveNoTemporaryFile) {
  LinkContext nowhere = context();
  // Without a program folder, the call fails before anything is copied.
  nowhere.program_dir.reset();
  Result<fs::path> lost = keep_tool_copies(nowhere);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "cannot locate the bundled binaries");

  // pellix is copied before kesto fails, and no partial kesto is left.
  fs::remove(app() / "kesto");
  Result<fs::path> missing = keep_tool_copies(context());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot copy " + (app() / "kesto").string() + " to " +
                                 (version_dir() / "kesto").string() +
                                 ": No such file or directory");
  EXPECT_TRUE(fs::exists(version_dir() / "pellix")) << "pellix was copied before";
  for (const auto& entry : fs::directory_iterator(version_dir())) {
    EXPECT_EQ(entry.path().filename(), "pellix");
  }

  // A file where the version folder belongs.
  fs::remove_all(version_dir());
  // A file where the version folder belongs, so creating the folder fails.
  testing::write_file(version_dir(), "in the way");
  Result<fs::path> blocked = keep_tool_copies(context());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("cannot create " + version_dir().string() + ": ", 0), 0u);
}

// Nothing is made that the settings do not hold first: a copy or a folder made without its
// record would stay behind after every removal.
TEST_F(ToolCopies, NothingIsMadeWhenItCannotBeRecordedFirst) {
  // A folder where the settings file belongs makes saving fail, so nothing may be created, not
  // even .local.
  fs::create_directories(home() / ".config/pellix/desktop.json/in-the-way");
  Result<fs::path> kept = keep_tool_copies(context());
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().rfind("could not record the copies about to be made, so none was: ", 0),
            0u)
      << kept.error();
  EXPECT_FALSE(fs::exists(home() / ".local"));

  fs::remove_all(home() / ".config/pellix/desktop.json");
  std::string why;
  const std::optional<std::string> outcome = testing::run_in_child(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        // A 1-byte limit leaves no room to write the settings.
        const rlimit limit{1, 1};  // no room for the settings
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        // Creates the missing folders from home down to home/a/b, recording them under home's
        // settings first.
        Result<std::vector<fs::path>> made = create_dirs_recorded(home(), home() / "a/b");
        return made.ok() ? std::string("made") : made.error();
      },
      &why);
  ASSERT_TRUE(outcome.has_value()) << why;
  EXPECT_EQ(outcome->rfind("could not record the folders about to be created, so none was: ", 0),
            0u)
      << *outcome;
  // Recording failed, so not even the outer folder was made.
  EXPECT_FALSE(fs::exists(home() / "a"));
}

TEST_F(ToolCopies, CreateDirsRecordedAnswersOnlyTheMissingFoldersOutermostFirst) {
  Result<std::vector<fs::path>> made = create_dirs_recorded(home(), home() / "a/b/c");
  ASSERT_TRUE(made.ok());
  // Only missing folders are returned, outermost first.
  EXPECT_EQ(*made, (std::vector<fs::path>{home() / "a", home() / "a/b", home() / "a/b/c"}));
  EXPECT_EQ(settings()["created"], json::array({(home() / "a").string(), (home() / "a/b").string(),
                                                (home() / "a/b/c").string()}));
  made = create_dirs_recorded(home(), home() / "a/b/c");
  ASSERT_TRUE(made.ok());
  // All of them exist now, so nothing is returned or recorded.
  EXPECT_TRUE(made->empty());
  testing::write_file(home() / "file", "");
  Result<std::vector<fs::path>> blocked = create_dirs_recorded(home(), home() / "file/sub");
  ASSERT_FALSE(blocked.ok());
  // A file in the path makes creation fail, and the error names the requested folder.
  EXPECT_EQ(blocked.error().rfind("cannot create " + (home() / "file/sub").string() + ": ", 0), 0u);
}

TEST_F(ToolCopies, VersionFoldersAreRealFoldersWithoutALeadingDot) {
  // .staging starts with a dot, so the listing must skip it.
  for (const char* name : {"2.1.5", "2.1.4", ".staging", "10.0.0"}) {
    fs::create_directories(copies() / name);
  }
  testing::write_file(copies() / "2.0.0", "a file");
  // A link to a version folder is skipped, as is the plain file 2.0.0.
  fs::create_directory_symlink(copies() / "2.1.4", copies() / "2.1.3");
  // Sorted as text, so 10.0.0 comes before 2.1.4.
  EXPECT_EQ(list_version_dirs(copies()),
            (std::vector<fs::path>{copies() / "10.0.0", copies() / "2.1.4", copies() / "2.1.5"}));
  // A missing folder gives an empty list instead of an error.
  EXPECT_TRUE(list_version_dirs(home() / "missing").empty());
}

TEST_F(ToolCopies, RemovingToolFilesAndEmptyFolders) {
  const fs::path dir = copies() / "2.1.4";
  testing::write_file(dir / "pellix", "copy");
  testing::write_file(home() / "foreign", "keep me");
  // A link named like a tool, pointing outside the folder.
  fs::create_symlink(home() / "foreign", dir / "kesto");
  std::vector<std::string> removed, problems;
  // Removes entries with tool names. The link itself is removed, never the file it points to.
  remove_tool_files(dir, OsFlavor::Linux, removed, problems);
  EXPECT_EQ(removed,
            (std::vector<std::string>{(dir / "pellix").string(), (dir / "kesto").string()}));
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(testing::read_file(home() / "foreign"), "keep me") << "a link goes, never its target";

  // Windows names its tool files with .exe.
  testing::write_file(dir / "pellix.exe", "copy");
  // With OsFlavor::Windows only .exe names count, so this pellix stays.
  testing::write_file(dir / "pellix", "not a Windows copy");
  removed.clear();
  remove_tool_files(dir, OsFlavor::Windows, removed, problems);
  EXPECT_EQ(removed, std::vector<std::string>{(dir / "pellix.exe").string()});
  // The leftover pellix keeps the folder, so nothing is removed and the call returns false.
  EXPECT_FALSE(remove_dir_if_empty(dir));
  fs::remove(dir / "pellix");

  fs::create_directories(home() / "empty");
  fs::create_directory_symlink(home() / "empty", home() / "link-to-empty");
  // A link to an empty folder is neither removed nor followed.
  EXPECT_FALSE(remove_dir_if_empty(home() / "link-to-empty"));
  EXPECT_TRUE(fs::is_symlink(home() / "link-to-empty"));
  EXPECT_TRUE(remove_dir_if_empty(dir));
  EXPECT_FALSE(fs::exists(dir));
  // The folder is already gone, so the call returns false.
  EXPECT_FALSE(remove_dir_if_empty(dir));
}

}  // namespace
}  // namespace pellix
