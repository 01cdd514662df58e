#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "state/settings.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

using testing::TempDir;

// About 110 KB of JSON, so each save takes long enough for kills to land at every step of it.
json big_settings(const std::string& tag) {
  json items = json::array();
  for (int i = 0; i < 2000; ++i) {
    items.push_back(tag + " entry " + std::to_string(i) + " with some padding to make it long");
  }
  return json{{kAutoUpdateKey, tag == "A"}, {"tag", tag}, {"items", items}};
}

// Runs in the forked child: no gtest, no return. Tells the parent once the first save is in
// place, then saves the two objects alternately until it is killed.
[[noreturn]] void save_forever(const std::filesystem::path& home, const json& a, const json& b,
                               int ready_fd) {
  if (!save_settings(home, b)) _exit(2);
  const char ready = 'r';
  if (::write(ready_fd, &ready, 1) != 1) _exit(3);
  for (;;) {
    if (!save_settings(home, a)) _exit(4);
    if (!save_settings(home, b)) _exit(5);
  }
}

// What is checked is a killed writer, not a lost disk, so memory-backed files serve as well and
// spare the tens of milliseconds each fsync takes on a real disk.
TempDir memory_backed_dir() {
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error)) return TempDir();
  testing::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
  return TempDir();
}

TEST(SettingsCrash, KilledWriterLeavesTheOldOrTheNewFileWhole) {
  TempDir dir = memory_backed_dir();
  const std::filesystem::path home = dir.path();
  // With ~/.config present the writer adds no "configDirCreated", so the file is exactly A or B.
  std::filesystem::create_directories(home / ".config");
  const json a = big_settings("A");
  const json b = big_settings("B");
  const std::string a_text = dump_pretty(a);
  const std::string b_text = dump_pretty(b);
  ASSERT_TRUE(save_settings(home, a).ok());
  const auto file = home / ".config" / "pellix" / "desktop.json";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(200, 3000);
  for (int round = 0; round < 100; ++round) {
    const int delay = delay_us(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(delay) +
                 " us");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      save_forever(home, a, b, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (got == 1) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Anything but our SIGKILL means a save failed in the child.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    ASSERT_EQ(got, 1);

    // A kill inside a save leaves that child's temporary file behind; clear it so rounds do not
    // pile them up.
    std::error_code ignored;
    std::filesystem::remove(
        file.parent_path() / (".desktop.json.pellix-" + std::to_string(child) + ".tmp"), ignored);

    const std::string text = testing::read_file(file);
    ASSERT_FALSE(json::parse(text, nullptr, false).is_discarded());
    ASSERT_TRUE(text == a_text || text == b_text)
        << "desktop.json is neither A nor B: " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace pellix
