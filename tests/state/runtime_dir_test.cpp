/*
 * Tests private_runtime_dir. It uses pellix-<uid> under XDG_RUNTIME_DIR when that variable is an
 * absolute path. Otherwise it uses pellix/run under XDG_CACHE_HOME or under the home's .cache. The
 * result must have mode 0700, and the function refuses a link or another user's folder at that
 * path. The fixture's ScopedEnv members set the variables and restore them after each test.
 */
#include "state/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

class RuntimeDir : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  // tmp_ is declared first, so it exists before these members build their paths from it.
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").string()};
  testing::ScopedEnv temp_{"TMPDIR", tmp_.path().string()};
  // XDG_CACHE_HOME starts unset, so the fallback lands under the given home unless a case sets it.
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
  fs::path home() const { return tmp_ / "home"; }
  fs::path expected() const { return tmp_ / "run" / ("pellix-" + std::to_string(::getuid())); }
  // Creates run up front, so the runtime case has an existing parent folder.
  RuntimeDir() { fs::create_directories(tmp_ / "run"); }
};

TEST_F(RuntimeDir, IsAPrivateFolderOfTheRuntimeFolderElseOfTheHomesCache) {
  const struct {
    const char* what;
    std::optional<std::string> runtime, cache;
    fs::path expected;
  } cases[] = {
      {"a runtime folder", (tmp_ / "run").string(), std::nullopt, expected()},
      {"none", std::nullopt, std::nullopt, home() / ".cache" / "pellix" / "run"},
      {"a relative one", "run", std::nullopt, home() / ".cache" / "pellix" / "run"},
      {"none, a cache folder", std::nullopt, (tmp_ / "cache").string(),
       tmp_ / "cache" / "pellix" / "run"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    testing::ScopedEnv cache("XDG_CACHE_HOME", c.cache);
    Result<fs::path> dir = private_runtime_dir(home());
    ASSERT_TRUE(dir.ok()) << c.what << ": " << dir.error();
    EXPECT_EQ(*dir, c.expected) << c.what;
    struct stat info {};
    ASSERT_EQ(::stat(dir->c_str(), &info), 0);
    // Only the permission bits are compared, and they must allow the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
  }
}

// With no runtime folder, a pellix-<uid> folder in TMPDIR that belongs to another uid must not
// make the call fail. The result must be the home's cache folder.
TEST_F(RuntimeDir, WithoutARuntimeFolderAnotherAccountsFolderInTmpIsNoObstacle) {
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path squatted = tmp_ / ("pellix-" + std::to_string(::getuid()));
  fs::create_directory(squatted);
  // Giving a folder to another uid usually needs privilege, so the test skips when chown fails.
  if (::chown(squatted.c_str(), ::getuid() + 1, ::getgid()) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  Result<fs::path> dir = private_runtime_dir(home());
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, home() / ".cache" / "pellix" / "run");
}

TEST_F(RuntimeDir, RefusesWhatAnotherAccountPutThereFirst) {
  fs::create_directories(tmp_ / "elsewhere");
  const std::pair<const char*, std::function<void()>> planted[] = {
      {"a link", [&] { fs::create_directory_symlink(tmp_ / "elsewhere", expected()); }},
      {"another user's folder",
       [&] {
         fs::create_directory(expected());
         // The mode is opened to 0777 so that the refusal must come from the folder's owner, not
         // from its permissions.
         ASSERT_EQ(::chmod(expected().c_str(), 0777), 0);
         if (::chown(expected().c_str(), ::getuid() + 1, ::getgid()) != 0) {
           GTEST_SKIP() << "cannot give a folder to another user here";
         }
       }},
  };
  for (const auto& [what, plant] : planted) {
    fs::remove_all(expected());
    plant();
    // GTEST_SKIP inside the lambda only leaves the lambda, so the loop checks IsSkipped and stops
    // here.
    if (::testing::Test::IsSkipped()) return;
    Result<fs::path> dir = private_runtime_dir(home());
    ASSERT_FALSE(dir.ok()) << what;
    EXPECT_TRUE(dir.error().starts_with("cannot use " + expected().string() + ": ")) << dir.error();
    // The elsewhere folder must stay empty, so nothing was created through the planted link.
    EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere")) << what;
  }
}

}  // namespace
}  // namespace pellix
