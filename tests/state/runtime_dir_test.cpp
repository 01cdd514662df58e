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
  testing::ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  testing::ScopedEnv temp_{"TMPDIR", tmp_.path().string()};
  fs::path expected() const { return tmp_ / ("pellix-" + std::to_string(::getuid())); }
};

TEST_F(RuntimeDir, IsMadePrivateInTheTemporaryFolderWithoutARuntimeFolder) {
  Result<fs::path> dir = private_runtime_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, expected());
  struct stat info {};
  ASSERT_EQ(::stat(dir->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (tmp_ / "run").string());
  fs::create_directories(tmp_ / "run");
  dir = private_runtime_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, tmp_ / "run" / expected().filename());
}

TEST_F(RuntimeDir, RefusesWhatAnotherAccountPutThereFirst) {
  fs::create_directories(tmp_ / "elsewhere");
  const std::pair<const char*, std::function<void()>> planted[] = {
      {"a link", [&] { fs::create_directory_symlink(tmp_ / "elsewhere", expected()); }},
      {"another user's folder",
       [&] {
         fs::create_directory(expected());
         ASSERT_EQ(::chmod(expected().c_str(), 0777), 0);
         if (::chown(expected().c_str(), ::getuid() + 1, ::getgid()) != 0) {
           GTEST_SKIP() << "cannot give a folder to another user here";
         }
       }},
  };
  for (const auto& [what, plant] : planted) {
    fs::remove_all(expected());
    plant();
    if (::testing::Test::IsSkipped()) return;
    Result<fs::path> dir = private_runtime_dir();
    ASSERT_FALSE(dir.ok()) << what;
    EXPECT_TRUE(dir.error().starts_with("cannot use " + expected().string() + ": ")) << dir.error();
    EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere")) << what;
  }
}

}  // namespace
}  // namespace pellix
