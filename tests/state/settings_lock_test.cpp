/*
 * Checks that SettingsLock::acquire gives one holder per home folder, across processes and across
 * threads of one process. Holder forks a child that takes the lock and reports 'y' or 'n' over one
 * pipe, then keeps the lock while it blocks on a second pipe until let_go writes to it and reaps
 * it. The test process then calls acquire with short limits and expects kSettingsBusy while the
 * child holds the lock and success once it is gone. The fixture sets XDG_RUNTIME_DIR to a runtime
 * folder inside each test's own temporary folder and makes a fresh home there.
 */
#include "state/settings_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "state/settings.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process that takes the lock, says whether it got it, and holds it until told to let go; then
// it runs `last`, still holding it, and ends.
class Holder {
 public:
  // The constructor blocks until the child has answered, so holds() is settled by the time it
  // returns; `limit` is the wait the child passes to acquire, and `last` runs in the child only
  // when it got the lock.
  explicit Holder(
      const fs::path& home, std::chrono::milliseconds limit = 1s,
      const std::function<void()>& last = [] {}) {
    // When either pipe fails, pid_ stays -1, so holds() is false and let_go returns at once.
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // `held` lives until _exit, so the child keeps the lock for the whole time it waits on
      // release_.
      Result<SettingsLock> held = SettingsLock::acquire(home, limit);
      const char state = held.ok() ? 'y' : 'n';
      (void)!::write(ready_[1], &state, 1);
      char go = 0;
      (void)!::read(release_[0], &go, 1);
      // `last` runs while the lock is still held; the removal test uses it to delete the lock's
      // folder just before the child ends.
      if (held.ok()) last();
      ::_exit(0);
    }
    char state = 0;
    // holds_ is true only when the fork succeeded, a byte arrived and that byte was 'y'.
    holds_ = pid_ > 0 && ::read(ready_[0], &state, 1) == 1 && state == 'y';
  }
  ~Holder() { let_go(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool holds() const { return holds_; }
  // After the first call pid_ is -1, so a later let_go or the destructor does nothing.
  void let_go() {
    if (pid_ <= 0) return;
    (void)!::write(release_[1], "x", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  bool holds_ = false;
};

// The fixture builds tmp_ first, then runtime_ from tmp_'s path, because members are built in
// declaration order; the folders themselves are made in the constructor body.
class SettingsLockTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").string()};
  fs::path home() const { return tmp_ / "home"; }
  SettingsLockTest() {
    fs::create_directories(tmp_ / "run");
    fs::create_directories(home());
  }
};

TEST_F(SettingsLockTest, AnotherProcessHoldingItMakesTheWaitEndWithASentence) {
  Holder holder(home());
  ASSERT_TRUE(holder.holds());

  // A 200 ms limit keeps the failing wait short.
  Result<SettingsLock> busy = SettingsLock::acquire(home(), 200ms);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), kSettingsBusy);
  // Other homes are other settings.
  fs::create_directories(tmp_ / "other-home");
  // While the first home is held, a second home still locks at once.
  EXPECT_TRUE(SettingsLock::acquire(tmp_ / "other-home", 200ms).ok());

  holder.let_go();
  EXPECT_TRUE(SettingsLock::acquire(home(), 1s).ok()) << "free once the holder ended";
}

// Each round a fresh Holder locks the plain home, then a second acquire uses another spelling of
// it; the last row runs with std::nullopt for XDG_RUNTIME_DIR, so the lock must still be found
// without the runtime folder the holder saw.
TEST_F(SettingsLockTest, IsOneLockPerHomeWhateverItsSpellingOrRuntimeFolder) {
  fs::create_directory_symlink(home(), tmp_ / "home-link");
  const struct {
    const char* what;
    fs::path home;
    std::optional<std::string> runtime;
  } spellings[] = {
      {"a trailing slash", home().string() + "/", (tmp_ / "run").string()},
      {"a link to the home", tmp_ / "home-link", (tmp_ / "run").string()},
      {"dots in the path", tmp_ / "." / "home" / ".." / "home", (tmp_ / "run").string()},
      {"no runtime folder", home(), std::nullopt},
  };
  for (const auto& s : spellings) {
    // The holder is made before the round's ScopedEnv, so it always locks under the fixture's
    // runtime folder.
    Holder holder(home());
    ASSERT_TRUE(holder.holds()) << s.what;
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", s.runtime);
    Result<SettingsLock> second = SettingsLock::acquire(s.home, 200ms);
    ASSERT_FALSE(second.ok()) << s.what << " took the lock beside its holder";
    EXPECT_EQ(second.error(), kSettingsBusy) << s.what;
  }
}

// The remover's child deletes .config/pellix, lock file included, while still holding the lock;
// the waiter in a second thread then has to end up holding the lock on the file that is at the
// path afterwards.
TEST_F(SettingsLockTest, ALockFileRemovedUnderAWaiterIsNotLockedTwice) {
  // The holder removes the settings folder with the lock file in it, as removal does, while
  // another waits on that file.
  Holder remover(home(), 1s, [&] { fs::remove_all(home() / ".config" / "pellix"); });
  ASSERT_TRUE(remover.holds());
  std::future<Result<SettingsLock>> waiter =
      std::async(std::launch::async, [&] { return SettingsLock::acquire(home(), 5s); });
  // The waiter has a 5 s limit, far more than this pause plus the removal.
  std::this_thread::sleep_for(200ms);  // the waiter has opened the file that goes away
  remover.let_go();
  Result<SettingsLock> waited = waiter.get();
  // `waited` stays alive, holding its lock, while the newcomer below tests the path.
  ASSERT_TRUE(waited.ok()) << waited.error();
  // The file a newcomer finds at the lock's path is the one locked, not a file of its own.
  const fs::path path = home() / ".config" / "pellix" / "desktop.lock";
  const int newcomer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(newcomer, 0) << "no lock file where the next process looks";
  // flock locks belong to an open file description, so this separate open conflicts with `waited`
  // even inside the same process; a nonzero return shows the file at the path is the locked one.
  EXPECT_NE(::flock(newcomer, LOCK_EX | LOCK_NB), 0) << "the lock at its path is free";
  ::close(newcomer);
}

// The fixture's home has no .config, so acquire makes it and records kConfigDirCreatedKey as true;
// home2 already has .config, so its settings get no such key.
TEST_F(SettingsLockTest, TakingItNotesThatItMadeDotConfig) {
  ASSERT_TRUE(SettingsLock::acquire(home(), 1s).ok());
  EXPECT_EQ(load_settings(home()).value(kConfigDirCreatedKey, false), true);

  fs::create_directories(tmp_ / "home2" / ".config");
  Result<SettingsLock> other = SettingsLock::acquire(tmp_ / "home2", 1s);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_FALSE(load_settings(tmp_ / "home2").contains(kConfigDirCreatedKey));
}

// The squatted folder has mode 0700 and another owner, so this process cannot use it; acquire must
// still succeed. Giving a folder to another uid needs privilege, hence the skip.
TEST_F(SettingsLockTest, AFolderSquattedInTheTemporaryFolderDoesNotStopIt) {
  // Without a runtime folder the old lock folder was the predictable /tmp/pellix-{uid}.
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv temp("TMPDIR", tmp_.path().string());
  const fs::path squatted = tmp_ / ("pellix-" + std::to_string(::getuid()));
  fs::create_directory(squatted);
  ASSERT_EQ(::chmod(squatted.c_str(), 0700), 0);
  if (::chown(squatted.c_str(), ::getuid() + 1, ::getgid()) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  Result<SettingsLock> lock = SettingsLock::acquire(home(), 1s);
  EXPECT_TRUE(lock.ok()) << lock.error();
}

// With the home given to uid 65534, root must refuse with this exact sentence and make nothing
// inside the home.
TEST_F(SettingsLockTest, RootRefusesTheHomeOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::chown(home().c_str(), 65534, 65534), 0);
  Result<SettingsLock> lock = SettingsLock::acquire(home(), 1s);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), "Pellix is running as root with the home folder of another account (" +
                              home().string() +
                              "); run it as that account, so its files stay its own");
  EXPECT_TRUE(fs::is_empty(home())) << "nothing made there";
}

// The optional lets the test drop the first lock mid-test through reset; the second thread must
// still be waiting after 100 ms and then succeed within its 5 s limit.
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
