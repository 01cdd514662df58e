/*
 * Tests how the program decides whether it runs from a mounted image. runs_from_appimage judges a
 * set of gathered facts: the image path, the mount folder, the current executable, and whether the
 * image path names a file. running_appimage gathers those facts from the APPIMAGE and APPDIR
 * variables and from the process's own executable, and returns the image path only when they
 * agree.
 */
#include "sidecar/appimage.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kImage = "/home/ada/Apps/Pellix.AppImage";
constexpr const char* kMount = "/tmp/.mount_PellixAb12";
constexpr const char* kExe = "/tmp/.mount_PellixAb12/usr/bin/pellix-desktop";

// Accepted only when the image path is absolute and names a file, and the mount is absolute, is
// not the root, and lies strictly above the executable. A mount that only shares a name prefix, a
// path that climbs out with .., or a mount equal to the executable is refused; a trailing slash on
// the mount is allowed.
TEST(AppImage, OnlyTheImageWhoseMountHoldsTheExecutableCounts) {
  struct Case {
    const char* what;
    AppImageFacts facts;
    bool ours;
  };
  const Case cases[] = {
      {"started from its own mount", {kImage, kMount, fs::path(kExe), true}, true},
      {"APPDIR with a trailing slash",
       {kImage, "/tmp/.mount_PellixAb12/", fs::path(kExe), true},
       true},
      {"inherited from another AppImage's terminal",
       {"/home/ada/Apps/Other.AppImage", "/tmp/.mount_OtherCd34",
        fs::path("/usr/bin/pellix-desktop"), true},
       false},
      {"a mount whose name begins like APPDIR",
       {kImage, "/tmp/.mount_Pellix", fs::path(kExe), true},
       false},
      {"an executable that only passes through APPDIR",
       {kImage, kMount, fs::path("/tmp/.mount_PellixAb12/../evil/pellix-desktop"), true},
       false},
      {"APPDIR is the executable itself", {kImage, kExe, fs::path(kExe), true}, false},
      {"APPDIR is the root", {kImage, "/", fs::path(kExe), true}, false},
      {"APPDIR relative", {kImage, "tmp/.mount_PellixAb12", fs::path(kExe), true}, false},
      {"APPDIR unset", {kImage, std::nullopt, fs::path(kExe), true}, false},
      {"APPIMAGE unset", {std::nullopt, kMount, fs::path(kExe), false}, false},
      {"APPIMAGE empty", {"", kMount, fs::path(kExe), false}, false},
      {"APPIMAGE relative", {"Pellix.AppImage", kMount, fs::path(kExe), true}, false},
      {"APPIMAGE names no file", {kImage, kMount, fs::path(kExe), false}, false},
      {"executable unknown", {kImage, kMount, std::nullopt, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(runs_from_appimage(c.facts), c.ours) << c.what;
}

// The test binary's own folder plays the mount. Reaching it through a symlink still counts, while
// a directory named like an image, a missing image, or an unrelated mount does not.
TEST(AppImage, TheProcessLooksAtItsOwnExecutableAndTheImageFile) {
  testing::TempDir dir;
  testing::write_file(dir / "Pellix.AppImage", "elf");
  fs::create_directories(dir / "folder.AppImage");
  const std::optional<fs::path> exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  // The folder this test program runs from stands in for the image's mount, once through a link.
  const std::string own_mount = exe->parent_path().string();
  fs::create_directory_symlink(exe->parent_path(), dir / "mount-link");

  struct Case {
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    bool ours;
  };
  const Case cases[] = {
      {(dir / "Pellix.AppImage").string(), own_mount, true},
      {(dir / "Pellix.AppImage").string(), (dir / "mount-link").string(), true},
      {(dir / "Pellix.AppImage").string(), (dir / "elsewhere").string(), false},
      {(dir / "Pellix.AppImage").string(), std::nullopt, false},
      {(dir / "folder.AppImage").string(), own_mount, false},
      {(dir / "gone.AppImage").string(), own_mount, false},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv appimage("APPIMAGE", c.appimage);
    testing::ScopedEnv appdir("APPDIR", c.appdir);
    const std::optional<fs::path> found = running_appimage();
    EXPECT_EQ(found.has_value(), c.ours)
        << c.appimage.value_or("-") << " in " << c.appdir.value_or("-");
    if (found) {
      // The returned path is the APPIMAGE value exactly as given.
      EXPECT_EQ(*found, fs::path(*c.appimage));
    }
  }
}

}  // namespace
}  // namespace pellix
