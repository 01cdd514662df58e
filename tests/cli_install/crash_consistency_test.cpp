// The machine after kills at any moment, two programs at once and a full disk: once the links are
// taken back it is as it was before the first install.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <thread>

#include "state/json_file.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

const std::string kUserStartUp = "# mine\nalias ll='ls -l'\n";

// A user with a start-up file of their own, and a program folder holding pellix-invoke beside
// two small tool files, so a run spends its time in the steps that matter, not in copying.
class Machine {
 public:
  // The program folder lies under `app_root` (the home folder's file system by default).
  explicit Machine(fs::path root, std::optional<fs::path> app_root = std::nullopt)
      : root_(std::move(root)), app_root_(app_root.value_or(root_)) {
    fs::create_directories(home());
    testing::write_file(home() / ".bashrc", kUserStartUp);
    fs::create_directories(app());
    fs::copy_file(fs::path(PELLIX_BIN_DIR) / "pellix-invoke", app() / "pellix-invoke",
                  fs::copy_options::skip_existing);
    for (const char* tool : {"pellix", "kesto"}) {
      testing::write_file(app() / tool, "#!/bin/sh\nexit 0\n");
      fs::permissions(app() / tool, fs::perms::owner_all);
    }
  }

  fs::path home() const { return root_ / "home"; }
  fs::path app() const { return app_root_ / "app"; }

  // Starts pellix-invoke with this user's environment.
  pid_t start(const std::string& command, const std::string& args = "") const {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::unsetenv("KESTO_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const std::string program = (app() / "pellix-invoke").string();
    if (args.empty()) {
      ::execl(program.c_str(), program.c_str(), command.c_str(), nullptr);
    } else {
      ::execl(program.c_str(), program.c_str(), command.c_str(), args.c_str(), nullptr);
    }
    ::_exit(127);
  }

  int run(const std::string& command, const std::string& args = "") const {
    const pid_t child = start(command, args);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What must hold once uninstall_cli has run to its end.
  void expect_as_before(const std::string& when) const {
    for (const char* tool : {"pellix", "kesto"}) {
      EXPECT_FALSE(fs::is_symlink(home() / ".local/bin" / tool)) << when << ": " << tool;
    }
    EXPECT_EQ(testing::read_file(home() / ".bashrc"), kUserStartUp) << when;
    const std::regex temporary(R"(\..*\.(pellix-\d+(-[0-9a-f]{32})?|\d+-\d+)\.tmp)");
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
      EXPECT_FALSE(std::regex_match(entry.path().filename().string(), temporary))
          << when << ": left behind " << entry.path();
    }
    const fs::path settings = home() / ".config/pellix/desktop.json";
    if (fs::exists(settings)) {
      std::optional<json> value = read_json_file(settings);
      EXPECT_TRUE(value && value->is_object()) << when << ": " << testing::read_file(settings);
    }
  }

 private:
  fs::path root_;
  fs::path app_root_;
};

const char* const kCommands[][2] = {
    {"install_cli", ""},
    {"uninstall_cli", ""},
    {"set_auto_update", R"({"enabled":false})"},
};

TEST(CrashConsistency, KillsAtAnyMomentLeaveNothingTheNextUninstallCannotTakeBack) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "run");
  Machine machine(tmp.path());
  std::random_device entropy;
  const unsigned seed = std::getenv("PELLIX_CRASH_SEED") != nullptr
                            ? static_cast<unsigned>(std::stoul(std::getenv("PELLIX_CRASH_SEED")))
                            : entropy();
  SCOPED_TRACE("PELLIX_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, 2), delay_us(0, 20000);
  for (int kill = 0; kill < 300; ++kill) {
    const auto& command = kCommands[pick(random)];
    const pid_t child = machine.start(command[0], command[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_EQ(machine.run("uninstall_cli"), 0);
  machine.expect_as_before("after 300 kills");
}

TEST(CrashConsistency, TwoProgramsAtOnceLoseNothing) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "run");
  Machine machine(tmp.path());
  std::thread toggles([&] {
    for (int i = 0; i < 60; ++i) EXPECT_EQ(machine.run(kCommands[2][0], kCommands[2][1]), 0);
  });
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(machine.run("install_cli"), 0);
    EXPECT_EQ(machine.run("uninstall_cli"), 0);
  }
  EXPECT_EQ(machine.run("install_cli"), 0);
  toggles.join();
  ASSERT_EQ(machine.run("uninstall_cli"), 0);
  machine.expect_as_before("after the storm");
}

// A home whose path holds a byte that is not UTF-8 (a name from a Latin-1 system): every path
// comes back from the settings as it went in, so all is taken back.
TEST(CrashConsistency, AHomeWhosePathIsNotUtf8IsTakenBackWhole) {
  testing::TempDir tmp;
  const fs::path root = tmp / "caf\xe9";
  fs::create_directories(root / "run");
  Machine machine(root);
  ASSERT_EQ(machine.run("install_cli"), 0);
  ASSERT_NE(testing::read_file(machine.home() / ".bashrc"), kUserStartUp) << "no line was added";
  ASSERT_EQ(machine.run("uninstall_cli"), 0);
  ASSERT_EQ(machine.run("remove_local_data"), 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(machine.home())) {
    left.push_back(entry.path().lexically_relative(machine.home()).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{".bashrc"});
  EXPECT_EQ(testing::read_file(machine.home() / ".bashrc"), kUserStartUp);
}

TEST(CrashConsistency, AFullDiskAtAnyStepLeavesNothingBehind) {
  testing::TempDir tmp;
  const fs::path disk = tmp / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                 << "); the full-disk cases need one";
  }
  for (int kib : {4, 8, 12, 16, 32}) {
    fs::remove_all(disk / "root");
    fs::create_directories(disk / "root/run");
    Machine machine(disk / "root", tmp.path());
    // Room for `kib` more KiB than the start-up file and the settings already use.
    struct statvfs usage {};
    ASSERT_EQ(::statvfs(disk.c_str(), &usage), 0);
    const auto used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize;
    const std::string tight =
        "size=" + std::to_string((used + 4095) / 4096 * 4 + static_cast<unsigned long>(kib)) + "k";
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, tight.c_str()), 0)
        << tight << ": " << std::strerror(errno);
    (void)machine.run("install_cli");  // fails at whichever step the room runs out
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
    ASSERT_EQ(machine.run("uninstall_cli"), 0) << kib;
    machine.expect_as_before(std::to_string(kib) + " KiB");
  }
  ::umount(disk.c_str());
}

}  // namespace
}  // namespace pellix
