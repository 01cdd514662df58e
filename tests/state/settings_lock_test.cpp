#include "state/settings_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettingsLockTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").string()};
  fs::path home() const { return tmp_ / "home"; }
  SettingsLockTest() { fs::create_directories(tmp_ / "run"); }
};

TEST_F(SettingsLockTest, AnotherProcessHoldingItMakesTheWaitEndWithASentence) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<SettingsLock> held = SettingsLock::acquire(home(), 1s);
    const char state = held.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    char go = 0;
    (void)!::read(release[0], &go, 1);
    ::_exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');

  Result<SettingsLock> busy = SettingsLock::acquire(home(), 200ms);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), kSettingsBusy);
  // Other homes are other settings.
  EXPECT_TRUE(SettingsLock::acquire(tmp_ / "other-home", 200ms).ok());

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(SettingsLock::acquire(home(), 1s).ok()) << "free once the holder ended";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(SettingsLockTest, ThreadsOfOneProcessTakeTurns) {
  std::optional<Result<SettingsLock>> first(SettingsLock::acquire(home(), 1s));
  ASSERT_TRUE(first->ok());
  std::future<bool> second =
      std::async(std::launch::async, [&] { return SettingsLock::acquire(home(), 5s).ok(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  first.reset();
  EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace pellix
