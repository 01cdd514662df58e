/*
 * Exercises the settings file .config/pellix/desktop.json under a temporary home through
 * load_settings, save_settings, dot_config_missing and auto_update_enabled. Loading gives an empty
 * object for any file that is not a usable JSON object. Saving writes sorted, indented JSON,
 * writes through a link to its destination, keeps the replaced file's mode, and on failure keeps
 * the old file and leaves no temporary file. Cases that depend on permissions hand the folder to
 * another account with give_to_unprivileged and run the code there through run_unprivileged,
 * because root would pass the permission checks.
 */
#include "state/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/other_user.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The home is the temporary folder itself, so file() is always under it.
class SettingsFile : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_.path(); }
  fs::path file() const { return tmp_ / ".config/pellix/desktop.json"; }
  TempDir tmp_;
};

// Truncated JSON, a bare array, a string, null and an object with a bad byte all load as {}; the
// last valid object shows the file is really read.
TEST_F(SettingsFile, UnusableFilesLoadAsAnEmptyObject) {
  EXPECT_EQ(load_settings(home()), json::object()) << "missing";
  for (const char* content :
       {"[1, 2]", "{\"autoUpdate\": ", "\"text\"", "null", "{\"a\":\"\xFF\"}"}) {
    write_file(file(), content);
    EXPECT_EQ(load_settings(home()), json::object()) << content;
  }
  write_file(file(), "{\"autoUpdate\": false}");
  EXPECT_EQ(load_settings(home()), json({{"autoUpdate", false}}));
}

// .config is made first so the save adds no configDirCreated key. The expected text has keys
// sorted at every level, two-space indents, {} and [] for empty containers and no line end after
// the closing brace.
TEST_F(SettingsFile, WritesPrettySortedWithoutFinalLineEnd) {
  fs::create_directories(home() / ".config");
  json settings = {{"zeta", json::array()},
                   {"autoUpdate", true},
                   {"journal", {{{"path", "/x"}, {"kind", "copy"}}}},
                   {"empty", json::object()}};
  ASSERT_TRUE(save_settings(home(), settings).ok());
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"autoUpdate\": true,\n"
            "  \"empty\": {},\n"
            "  \"journal\": [\n"
            "    {\n"
            "      \"kind\": \"copy\",\n"
            "      \"path\": \"/x\"\n"
            "    }\n"
            "  ],\n"
            "  \"zeta\": []\n"
            "}");
  EXPECT_EQ(load_settings(home()), settings);
}

// The first save finds no .config, so it adds configDirCreated as true; after that .config exists
// and the key is only kept, never added or set to false.
TEST_F(SettingsFile, RecordsConfigDirCreatedOnlyWhenDotConfigIsMissing) {
  ASSERT_TRUE(save_settings(home(), json::object()).ok());
  EXPECT_EQ(load_settings(home()), json({{"configDirCreated", true}}));

  // Now ~/.config exists: an object without the key stays without it.
  ASSERT_TRUE(save_settings(home(), {{"autoUpdate", false}}).ok());
  EXPECT_EQ(load_settings(home()), json({{"autoUpdate", false}}));
  // ...and an existing value is never turned to false.
  ASSERT_TRUE(save_settings(home(), {{"configDirCreated", true}}).ok());
  EXPECT_EQ(load_settings(home())["configDirCreated"], true);
}

// Only a .config with nothing at all at that path counts as missing; a folder, a link loop and a
// dangling link all answer false.
TEST_F(SettingsFile, OnlyADotConfigThatIsReallyAbsentCountsAsMissing) {
  const fs::path dot_config = home() / ".config";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool missing;
  } cases[] = {
      {"absent", [] {}, true},
      {"a folder", [&] { fs::create_directory(dot_config); }, false},
      {"a link loop", [&] { fs::create_symlink(".config", dot_config); }, false},
      {"a link to nowhere", [&] { fs::create_symlink("gone", dot_config); }, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dot_config);
    c.make();
    EXPECT_EQ(dot_config_missing(home()), c.missing) << c.what;
  }

  // A home folder this user may not look into.
  fs::remove_all(dot_config);
  fs::create_directory(dot_config);
  // With no search permission on the home, .config cannot be looked at; the answer must still be
  // "there", not missing. Root would ignore the mode, hence the unprivileged child.
  fs::permissions(tmp_.path(), fs::perms::owner_read | fs::perms::owner_write);
  testing::give_to_unprivileged(tmp_.path());
  std::string why;
  const std::optional<std::string> seen = testing::run_unprivileged(
      [&] { return std::string(dot_config_missing(home()) ? "missing" : "there"); }, &why);
  // The mode is restored before any assertion, because a failing ASSERT returns at once and the
  // folder must stay removable.
  fs::permissions(tmp_.path(), fs::perms::owner_all);
  ASSERT_TRUE(seen.has_value()) << why;
  EXPECT_EQ(*seen, "there");
}

// The relative link resolves from .config/pellix to tmp_/dotfiles/desktop.json. The save must
// change that file, keep the link, and leave no .desktop.json.pellix-<pid>.tmp beside the
// destination.
TEST_F(SettingsFile, ReplacesTheLinksDestinationAndKeepsTheLink) {
  fs::create_directories(home() / ".config/pellix");
  write_file(tmp_ / "dotfiles/desktop.json", "{}");
  fs::create_symlink("../../dotfiles/desktop.json", file());

  ASSERT_TRUE(save_settings(home(), {{"autoUpdate", false}}).ok());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(tmp_ / "dotfiles/desktop.json"), "{\n  \"autoUpdate\": false\n}");
  EXPECT_FALSE(
      fs::exists(tmp_ / ("dotfiles/.desktop.json.pellix-" + std::to_string(::getpid()) + ".tmp")));
}

TEST_F(SettingsFile, KeepsThePermissionsOfTheFileItReplaces) {
  write_file(file(), "{}");
  // Mode 0640 here must still be the mode after the save.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(save_settings(home(), {{"autoLinkCli", true}}).ok());
  EXPECT_EQ(fs::status(file()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SettingsFile, AFailedRenameKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // A link to a folder that holds a file: the rename onto a non-empty folder fails, even as root.
  write_file(tmp_ / "busy/desktop.json/keep", "old");
  fs::create_directories(home() / ".config/pellix");
  fs::create_symlink(tmp_ / "busy/desktop.json", file());

  Status saved = save_settings(home(), {{"autoUpdate", false}});
  ASSERT_FALSE(saved.ok());
  // The error names the link's destination and must carry some system text after the colon.
  const std::string prefix = "cannot write " + (tmp_ / "busy/desktop.json").string() + ": ";
  EXPECT_EQ(saved.error().rfind(prefix, 0), 0u) << saved.error();
  EXPECT_GT(saved.error().size(), prefix.size());
  EXPECT_EQ(read_file(tmp_ / "busy/desktop.json/keep"), "old");
  // desktop.json must be the only entry left in busy, so the temporary file was removed after the
  // failed rename.
  for (const auto& entry : fs::directory_iterator(tmp_ / "busy")) {
    EXPECT_EQ(entry.path().filename(), "desktop.json") << "left behind: " << entry.path();
  }
}

// The file is read-only for everyone, and the home is opened to all so the other account can get
// in; the save must fail with exactly "Permission denied" and leave the file as it was.
TEST_F(SettingsFile, AFileTheUserMadeReadOnlyIsKept) {
  write_file(file(), R"({"autoUpdate": true})");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::add);
  testing::give_to_unprivileged(tmp_.path());
  std::string why;
  const std::optional<std::string> error = testing::run_unprivileged(
      [&] {
        Status saved = save_settings(home(), {{"autoUpdate", false}});
        return saved.ok() ? std::string("saved") : saved.error();
      },
      &why);
  ASSERT_TRUE(error.has_value()) << why;
  EXPECT_EQ(*error, "cannot write " + file().string() + ": Permission denied");
  EXPECT_EQ(read_file(file()), R"({"autoUpdate": true})");
  // One entry means no temporary file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()),
            1);
}

// A plain file stands where the pellix folder belongs, so making the folder fails; the error is
// the system's text alone, without a "cannot" prefix, and the file is left untouched.
TEST_F(SettingsFile, AConfigDirThatCannotBeCreatedFailsWithTheSystemText) {
  write_file(home() / ".config/pellix", "a file where the folder belongs");
  Status saved = save_settings(home(), json::object());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().find("cannot"), std::string::npos) << "the system's text alone";
  EXPECT_EQ(read_file(home() / ".config/pellix"), "a file where the folder belongs");
}

// A missing key turns it on; only the JSON value true does so when the key is there, so strings,
// null and numbers all turn it off.
TEST(AutoUpdateSetting, OnlyTheValueTrueTurnsItOn) {
  const std::pair<json, bool> cases[] = {
      {json::object(), true},
      {{{"autoUpdate", true}}, true},
      {{{"autoUpdate", false}}, false},
      {{{"autoUpdate", "yes"}}, false},
      {{{"autoUpdate", "true"}}, false},
      {{{"autoUpdate", nullptr}}, false},
      {{{"autoUpdate", 1}}, false},
  };
  for (const auto& [settings, on] : cases) EXPECT_EQ(auto_update_enabled(settings), on) << settings;
}

}  // namespace
}  // namespace pellix
