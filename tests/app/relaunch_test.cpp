/*
 * Tests launched_program, which picks the file a relaunch should start from facts about the
 * current launch, and check_startable, which refuses anything but an executable regular file. The
 * first test builds a three-folder PATH in a temporary folder where only the third holds a usable
 * program. It expects an AppImage to come first, then argv[0] resolved as a shell would, then the
 * running executable as the last resort.
 */
#include "app/relaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Creates the parent folders, writes a shell script and sets its mode. An ASSERT inside this void
// helper only returns from the helper.
void write_program(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(Relaunch, StartsTheFileTheUserStartedOrTheAppImage) {
  TempDir dir;
  // On PATH: a file without execute permission and a folder come before the real program.
  write_program(dir / "a/pellix-desktop", 0644);
  fs::create_directories(dir / "b/pellix-desktop");
  write_program(dir / "c/pellix-desktop", 0755);
  const std::string path_list =
      (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
  // This path never has to exist; it is only ever the fallback answer.
  const fs::path running = "/proc-view/pellix-desktop";

  struct Case {
    const char* what;
    LaunchFacts facts;
    std::optional<fs::path> expected;
  };
  // A relative argv[0] is joined to the working folder and normalised: "./bin/../pellix-desktop"
  // under /home/u/tools gives /home/u/tools/pellix-desktop. When PATH search finds nothing,
  // argv[0] is empty or nothing else is known, the running executable or nullopt is returned.
  const Case cases[] = {
      {"absolute argv[0]",
       {"/opt/pellix/pellix-desktop", path_list, "/home/u", std::nullopt, running},
       fs::path("/opt/pellix/pellix-desktop")},
      {"relative argv[0] counts from the working folder",
       {"./bin/../pellix-desktop", path_list, "/home/u/tools", std::nullopt, running},
       fs::path("/home/u/tools/pellix-desktop")},
      {"bare name: the first executable file on PATH",
       {"pellix-desktop", path_list, "/home/u", std::nullopt, running},
       dir / "c/pellix-desktop"},
      {"bare name not on PATH: the running executable",
       {"pellix-desktop", (dir / "a").string(), "/home/u", std::nullopt, running},
       running},
      {"no PATH", {"pellix-desktop", std::nullopt, "/home/u", std::nullopt, running}, running},
      {"no argv[0]", {"", path_list, "/home/u", std::nullopt, running}, running},
      {"nothing known", {"", std::nullopt, "/home/u", std::nullopt, std::nullopt}, std::nullopt},
      {"an AppImage wins over the file inside its mount",
       {"/tmp/.mount_PellixXYZ/usr/bin/pellix-desktop", path_list, "/home/u",
        fs::path("/home/u/Apps/Pellix.AppImage"), running},
       fs::path("/home/u/Apps/Pellix.AppImage")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launched_program(c.facts), c.expected) << c.what;
  }
}

// A symlink to the program is startable, but a link to nothing counts as missing. Each refusal
// names the full path, then the reason.
TEST(Relaunch, StartsOnlyAnExecutableRegularFile) {
  TempDir dir;
  write_program(dir / "program", 0755);
  write_program(dir / "plain", 0644);
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "program", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");

  struct Case {
    const char* name;
    const char* reason;  // empty: startable
  };
  const Case cases[] = {
      {"program", ""},
      {"link", ""},
      {"missing", "the file is not there"},
      {"dangling", "the file is not there"},
      {"folder", "it is not a file"},
      {"plain", "it is not executable"},
  };
  for (const Case& c : cases) {
    const Status startable = check_startable(dir / c.name);
    // An empty reason marks the cases that are expected to succeed.
    if (*c.reason == '\0') {
      EXPECT_TRUE(startable.ok()) << c.name << ": " << startable.error();
    } else {
      ASSERT_FALSE(startable.ok()) << c.name;
      EXPECT_EQ(startable.error(), "cannot start " + (dir / c.name).string() + ": " + c.reason);
    }
  }
}

}  // namespace
}  // namespace pellix
