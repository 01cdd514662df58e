/*
 * Tests how the updater decides whether to install updates silently. decide() combines the
 * autoUpdate setting with an InstallPlace into an UpdatePolicy of auto_update, blocker and silent,
 * and to_json writes it out. app_bundle_of and is_transient_path are the path checks that fill
 * such a place from where the program runs. set_auto_update and update_policy read and write the
 * settings file under HOME, so those tests point HOME at a temporary folder first.
 */
#include "update/update_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sidecar/location.h"
#include "state/settings.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Each flag defaults to false and no bundle, so place(os) alone describes a place where every
// macOS check would fail.
InstallPlace place(OsFlavor os, std::optional<fs::path> bundle = std::nullopt,
                   bool transient = false, bool writable = false, bool same_disk = false) {
  InstallPlace out;
  out.os = os;
  out.app_bundle = std::move(bundle);
  out.transient = transient;
  out.writable = writable;
  out.same_disk = same_disk;
  return out;
}

constexpr const char* kMacOnly =
    "Automatic installs are macOS-only for now. Pellix asks before each update.";

// The blocker depends only on the place, never on the setting. The first failing rule wins: the OS
// before the bundle, then transient, writable and same disk. "Disk image" fails three checks but
// reports only the transient one.
TEST(UpdatePolicy, BlockerRulesInOrder) {
  const fs::path bundle = "/Applications/Pellix.app";
  struct Case {
    const char* name;
    InstallPlace place;
    std::optional<std::string> blocker;
  } cases[] = {
      {"windows", place(OsFlavor::Windows, bundle, false, true, true), kMacOnly},
      {"linux", place(OsFlavor::Linux, std::nullopt, true, false, false), kMacOnly},
      {"build folder", place(OsFlavor::MacOS, std::nullopt, true, true, true),
       "Pellix is not running from an app bundle, so it asks before each update."},
      {"disk image", place(OsFlavor::MacOS, bundle, true, false, false),
       "Pellix is running from a disk image or its download folder. Move it to Applications to "
       "install updates automatically."},
      {"read-only folder", place(OsFlavor::MacOS, bundle, false, false, false),
       "Your account cannot write to the folder Pellix is in, so an update needs an administrator "
       "password. Pellix asks before each update."},
      {"other disk", place(OsFlavor::MacOS, bundle, false, true, false),
       "Pellix is on a different disk from the system's temporary folder, so it asks before each "
       "update."},
      {"nothing in the way", place(OsFlavor::MacOS, bundle, false, true, true), std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool setting : {true, false}) {
      UpdatePolicy policy = decide({{"autoUpdate", setting}}, c.place);
      EXPECT_EQ(policy.blocker, c.blocker) << c.name;
      EXPECT_EQ(policy.auto_update, setting) << c.name;
      // Silent needs both the setting and no blocker. For example, setting false on "nothing in
      // the way" gives blocker nullopt but silent false.
      EXPECT_EQ(policy.silent, setting && !c.blocker) << c.name;
    }
  }
}

TEST(UpdatePolicy, AnswerKeepsItsMemberOrder) {
  // A settings object without autoUpdate yields auto_update true. A nullopt blocker is written as
  // null, and members come out in this fixed order.
  EXPECT_EQ(to_json(decide(json::object(), place(OsFlavor::Windows))).dump(),
            std::string(R"({"auto_update":true,"blocker":")") + kMacOnly + R"(","silent":false})");
  // Only the JSON value true counts, so the string "true" leaves auto_update and silent false even
  // where nothing blocks.
  EXPECT_EQ(to_json(decide({{"autoUpdate", "true"}},
                           place(OsFlavor::MacOS, "/A/P.app", false, true, true)))
                .dump(),
            R"({"auto_update":false,"blocker":null,"silent":false})");
}

// The executable must sit exactly at <name>.app/Contents/MacOS with that exact case. A path with
// no .app folder above Contents gives no bundle.
TEST(UpdatePolicy, AppBundleOfAnExecutable) {
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"/Applications/Pellix.app/Contents/MacOS/pellix-desktop",
       fs::path("/Applications/Pellix.app")},
      {"/Users/a/build/pellix-desktop", std::nullopt},
      {"/Applications/Pellix.App/Contents/MacOS/pellix-desktop", std::nullopt},
      {"/Applications/Pellix.app/contents/MacOS/pellix-desktop", std::nullopt},
      {"/Applications/Pellix.app/Contents/macos/pellix-desktop", std::nullopt},
      {"/Contents/MacOS/pellix-desktop", std::nullopt},
  };
  for (const auto& [exe, bundle] : cases) EXPECT_EQ(app_bundle_of(exe), bundle) << exe;
}

// AppImage mounts need the "_" after "/tmp/.mount". "/Volumes" is matched with its case, and
// AppTranslocation counts anywhere in the path. When appimage is true, every path counts as
// transient.
TEST(TransientLocation, PathRules) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"/tmp/.mount_PellixAb12/usr/bin", false, true},
      {"/tmp/.mount", false, false},
      {"/private/var/folders/x/T/AppTranslocation/1234/d/Pellix.app/Contents/MacOS", false, true},
      {"/Applications/Pellix.app/Contents/MacOS", false, false},
      {"/Volumes/Pellix/Pellix.app/Contents/MacOS", false, true},
      {"/volumes/Pellix/Pellix.app/Contents/MacOS", false, false},
      {"C:\\Program Files\\Pellix", false, false},
      {"C:\\Program Files\\Pellix", true, true},
      {"C:\\x\\AppTranslocation\\y", false, true},
  };
  for (const auto& [dir, appimage, transient] : cases) {
    EXPECT_EQ(is_transient_path(dir, appimage), transient) << dir << " appimage=" << appimage;
  }
}

TEST(UpdatePolicy, SetAutoUpdateKeepsOtherMembersAndReportsTheNewSetting) {
  testing::TempDir home;
  testing::ScopedEnv env_home("HOME", home.path().string());
  testing::write_file(home / ".config/pellix/desktop.json",
                      R"({"futureKey":{"a":1},"autoUpdate":"yes"})");
  // On load, the non-boolean "yes" reads as not true.
  EXPECT_FALSE(update_policy().auto_update) << "a string is not the value true";

  Result<UpdatePolicy> off = set_auto_update(false);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(off->auto_update);
  // Saving rewrites only autoUpdate and keeps futureKey as it was.
  EXPECT_EQ(load_settings(home.path()), json({{"futureKey", {{"a", 1}}}, {"autoUpdate", false}}));

  ASSERT_TRUE(set_auto_update(true).ok());
  EXPECT_TRUE(update_policy().auto_update);
  // Here the place comes from the running test binary, and the test expects it to give the
  // macOS-only blocker.
  EXPECT_EQ(update_policy().blocker, kMacOnly);
  EXPECT_FALSE(update_policy().silent);
}

TEST(UpdatePolicy, AFailedSaveAnswersItsErrorAndKeepsTheOldSetting) {
  testing::TempDir home;
  testing::ScopedEnv env_home("HOME", home.path().string());
  const fs::path dir = home / ".config/pellix";
  testing::write_file(dir / "desktop.json", R"({"autoUpdate":false})");
  // A file the user made read-only is not replaced.
  fs::permissions(dir / "desktop.json", fs::perms::owner_read);
  // The other user needs to reach into home, though the settings file itself stays read-only.
  fs::permissions(home.path(), fs::perms::all, fs::perm_options::add);
  testing::give_to_unprivileged(home.path());

  std::string why;
  // The lambda runs as another user and returns the save's error text, or "saved". If nothing
  // comes back, why says what went wrong.
  const std::optional<std::string> error = testing::run_unprivileged(
      [] {
        Result<UpdatePolicy> answer = set_auto_update(true);
        return answer.ok() ? std::string("saved") : answer.error();
      },
      &why);
  ASSERT_TRUE(error.has_value()) << why;
  EXPECT_EQ(*error, "cannot write " + (dir / "desktop.json").string() + ": Permission denied");
  // After the refused save, both the setting and the file's bytes are unchanged.
  EXPECT_FALSE(update_policy().auto_update);
  EXPECT_EQ(testing::read_file(dir / "desktop.json"), R"({"autoUpdate":false})");
}

}  // namespace
}  // namespace pellix
