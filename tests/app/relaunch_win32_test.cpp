#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/relaunch.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_when_there(const fs::path& file) {
  for (int tries = 0; tries < 300; ++tries) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty()) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// The new start gets a handle on this process, and only through its own flag: it can wait for
// this one to end before it takes the single-instance lock.
TEST(RelaunchWin32, TheNewStartHoldsThisProcessToWaitFor) {
  TempDir dir;
  const fs::path report = dir.path() / "report.txt";
  const fs::path child = fs::path(PELLIX_BIN_DIR) / "pellix_test_child.exe";
  ASSERT_TRUE(start_after_exit(child, {"report", report.string()}));
  EXPECT_EQ(read_when_there(report), std::to_string(GetCurrentProcessId()) + " running");
}

TEST(RelaunchWin32, AProgramThatIsNotThereIsAnError) {
  TempDir dir;
  const Status started = start_after_exit(dir.path() / "gone.exe", {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("gone.exe"), std::string::npos) << started.error();
}

}  // namespace
}  // namespace pellix
