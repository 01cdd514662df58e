/*
 * Checks the POSIX durable writers. replace_file_durably writes through a temporary file beside
 * the target and renames it over, and copy_file_durably does the same from a source file. Both
 * keep the mode and owner of the file they replace. Temporary names carry the writer's process id
 * and 32 random lowercase hex digits; temp_name_owner reads that id back, and the next writer
 * removes temporaries of processes that are gone. save_settings and remove_profile_text are driven
 * too, to show that links planted under older predictable names are not written through.
 */
#include "platform/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "cli_install/shell_profile.h"
#include "platform/env.h"
#include "state/json_file.h"
#include "state/settings.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Keeps the permission bits, including setuid, setgid and sticky (07777), and masks away the file
// type.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sorted so comparisons do not depend on the order the directory lists its entries in.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process-wide umask and restores the previous one when the scope ends, so later tests
// see the usual mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceFileDurably, TakesTheReplacedFilesModeAndLeavesNoTemporaryFile) {
  testing::TempDir tmp;
  // With umask 0, any narrowing of a new file's mode must come from the writer itself.
  ScopedUmask open_umask(0);
  struct Case {
    std::optional<unsigned> old_mode;  // none: the file is new
    unsigned expected;
  } cases[] = {{0600, 0600}, {0644, 0644}, {0755, 0755}, {std::nullopt, 0600}};
  for (const Case& c : cases) {
    const fs::path target = tmp / "file";
    fs::remove(target);
    if (c.old_mode) {
      testing::write_file(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.old_mode), 0);
    }
    ASSERT_TRUE(replace_file_durably(target, "new").ok());
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_EQ(mode_of(target), c.expected) << std::oct << c.old_mode.value_or(0);
    // Only "file" remains, so the temporary was renamed into place and nothing else was left.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"});
  }
}

uid_t owner_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_uid;
}

TEST(ReplaceFileDurably, AFileOfAnotherAccountKeepsItsOwnerOrIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
  testing::TempDir tmp;
  const uid_t other = testing::unprivileged_uid();
  const gid_t other_group = testing::unprivileged_gid();
  // Both writers run over the same target, the second copying from a source file.
  const std::function<Status(const fs::path&)> writers[] = {
      [](const fs::path& target) { return replace_file_durably(target, "new"); },
      [&](const fs::path& target) {
        testing::write_file(tmp / "source", "new");
        return copy_file_durably(tmp / "source", target);
      },
  };
  // Root writing a user's file (sudo -E with the user's HOME) leaves it the user's.
  for (const auto& write : writers) {
    const fs::path target = tmp / "bashrc";
    testing::write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), other, other_group), 0);
    ASSERT_TRUE(write(target).ok());
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_EQ(owner_of(target), other);
  }
  // Another account may not put a file of its own in the place of root's, even where it may
  // write the folder and the file.
  const fs::path shared = tmp / "shared";
  fs::create_directory(shared);
  // 0711 lets the other account pass through tmp to reach shared without listing tmp.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);  // the other account passes through
  testing::give_to_unprivileged(shared);
  testing::write_file(shared / "file", "root's");
  ASSERT_EQ(::chmod((shared / "file").c_str(), 0666), 0);
  std::string why;
  // The lambda runs as the unprivileged account; an empty result means it could not be run, with
  // the reason put in why.
  const std::optional<std::string> refused = testing::run_unprivileged(
      [&] {
        Status written = replace_file_durably(shared / "file", "theirs");
        return written.ok() ? std::string("written") : written.error();
      },
      &why);
  ASSERT_TRUE(refused.has_value()) << why;
  // The file is writable by everyone and its folder belongs to the other account, yet the writer
  // refuses because root owns the file. Content, owner and the folder's listing all stay as they
  // were.
  EXPECT_EQ(*refused, "it belongs to another user");
  EXPECT_EQ(testing::read_file(shared / "file"), "root's");
  EXPECT_EQ(owner_of(shared / "file"), 0u);
  EXPECT_EQ(names_in(shared), std::vector<std::string>{"file"});
}

TEST(ReplaceFileDurably, AFailedRenameKeepsTheOldFileAndRemovesTheTemporaryOne) {
  testing::TempDir tmp;
  // The temporary can be written, but the rename over a non-empty folder fails, so the writer must
  // remove the temporary it made.
  fs::create_directories(tmp / "target/inside");  // a non-empty folder cannot be renamed over
  Status replaced = replace_file_durably(tmp / "target", "new");
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(fs::is_directory(tmp / "target/inside"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"target"});
}

TEST(ReplaceFileDurably, TemporaryNamesCannotBeGuessed) {
  const fs::path target = "/some/dir/desktop.json";
  // A dot, the target's name, ".pellix-", a decimal process id, "-", 32 lowercase hex digits and
  // ".tmp". Fifty calls in one process all differ, so the random part changes on every call.
  const std::regex shape(R"(\.desktop\.json\.pellix-\d+-[0-9a-f]{32}\.tmp)");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const fs::path temp = temp_path_beside(target);
    EXPECT_EQ(temp.parent_path(), target.parent_path());
    EXPECT_TRUE(std::regex_match(temp.filename().string(), shape)) << temp;
    seen.insert(temp.filename());
  }
  EXPECT_EQ(seen.size(), 50u);
}

// Another account (or a program of the user's gone wrong) that plants links under the names the
// writers used to pick must not get the content written through them.
TEST(ReplaceFileDurably, LinksPlantedUnderPredictableNamesAreNotWrittenThrough) {
  testing::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path config = home / ".config/pellix";
  fs::create_directories(config);
  testing::write_file(tmp / "victim", "precious");
  const std::string pid = std::to_string(current_process_id());
  // Links at the older names ".<name>.pellix-<pid>.tmp", beside desktop.json and beside .bashrc,
  // both point at victim. The last check shows victim unchanged.
  fs::create_symlink(tmp / "victim", config / (".desktop.json.pellix-" + pid + ".tmp"));
  fs::create_symlink(tmp / "victim", home / ("..bashrc.pellix-" + pid + ".tmp"));

  ASSERT_TRUE(save_settings(home, json{{"autoUpdate", false}}).ok());
  EXPECT_EQ(load_settings(home)["autoUpdate"], false);

  const std::string line = "export PATH=\"$HOME/.local/bin:$PATH\"\n";
  testing::write_file(home / ".bashrc", "alias ll='ls -l'\n" + line);
  ASSERT_EQ(::chmod((home / ".bashrc").c_str(), 0600), 0);
  // Removing the line rewrites .bashrc through a temporary file yet keeps its 0600 mode.
  ASSERT_TRUE(remove_profile_text(home / ".bashrc", line).ok());
  EXPECT_EQ(testing::read_file(home / ".bashrc"), "alias ll='ls -l'\n");
  EXPECT_EQ(mode_of(home / ".bashrc"), 0600u);

  EXPECT_EQ(testing::read_file(tmp / "victim"), "precious");
}

TEST(ReplaceFileDurably, ANewSettingsFileIsPrivateWhateverTheUmask) {
  testing::TempDir tmp;
  ScopedUmask open_umask(0);
  ASSERT_TRUE(save_settings(tmp / "home", json{{"autoUpdate", true}}).ok());
  EXPECT_EQ(mode_of(tmp / "home/.config/pellix/desktop.json"), 0600u);
}

TEST(ReplaceFileDurably, TemporaryNamesAreKnownByTheirShape) {
  const std::string hex(32, 'a');
  // Three shapes are recognised: the current one with exactly 32 lowercase hex digits,
  // "pellix-<pid>", and "<pid>-<digits>". Anything else gives no owner: 31 digits, uppercase hex,
  // no number, a single number without the pellix prefix, another extension or another target's
  // name.
  const std::pair<std::string, std::optional<unsigned long>> cases[] = {
      {".desktop.json.pellix-123-" + hex + ".tmp", 123},
      {".desktop.json.pellix-77.tmp", 77},      // earlier settings writers
      {".desktop.json.42-1700000000.tmp", 42},  // earlier tool copies
      {".desktop.json.pellix-123-" + hex.substr(1) + ".tmp", std::nullopt},
      {".desktop.json.pellix-123-" + std::string(32, 'A') + ".tmp", std::nullopt},
      {".desktop.json.pellix-x.tmp", std::nullopt},
      {".desktop.json.123.tmp", std::nullopt},
      {".desktop.json.pellix-123-" + hex + ".bak", std::nullopt},
      {".other.json.pellix-123-" + hex + ".tmp", std::nullopt},
      {"desktop.json", std::nullopt},
  };
  for (const auto& [name, owner] : cases) {
    EXPECT_EQ(temp_name_owner(name, "desktop.json"), owner) << name;
  }
}

TEST(ReplaceFileDurably, TheNextWriterRemovesWhatKilledWritersLeftBehind) {
  testing::TempDir tmp;
  // A child that exits at once and is reaped gives a process id whose process no longer runs.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());
  const std::string hex(32, 'b');
  const std::vector<std::string> left_behind = {
      ".desktop.json.pellix-" + dead + "-" + hex + ".tmp",
      ".desktop.json.pellix-" + dead + ".tmp",
  };
  // A live process id, names of another shape, another target's temporaries and the target itself
  // must all survive.
  const std::vector<std::string> kept = {
      ".desktop.json.pellix-" + alive + "-" + hex + ".tmp",  // a writer still at work
      ".desktop.json.backup",                                // the user's
      ".other.pellix-" + dead + "-" + hex + ".tmp",          // another file's writer
      "desktop.json",
  };
  for (const auto& name : left_behind) testing::write_file(tmp / name, "partial");
  for (const auto& name : kept) testing::write_file(tmp / name, "keep");
  // Replacing desktop.json removes only the two temporaries of the ended process.
  ASSERT_TRUE(replace_file_durably(tmp / "desktop.json", "new").ok());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(tmp.path()), expected);
}

}  // namespace
}  // namespace pellix
