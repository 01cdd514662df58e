// Replacing a file that another program holds open, as virus scanners and editors do.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/durable_file.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Opens `path` for reading as most programs do, without FILE_SHARE_DELETE, for `held`.
std::thread hold_open(const fs::path& path, std::chrono::milliseconds held) {
  // Opened on the caller's thread, so the file is already held when the writer starts; the thread
  // only closes it after held. Lacking FILE_SHARE_DELETE, the file cannot be renamed over or
  // deleted while this handle is open.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  return std::thread([file, held] {
    std::this_thread::sleep_for(held);
    ::CloseHandle(file);
  });
}

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(DurableFileWin32, AReaderHoldingTheFileForAMomentDelaysTheReplacementOnly) {
  testing::TempDir tmp;
  testing::write_file(tmp / "source", "copied");
  const std::function<Status(const fs::path&)> writers[] = {
      [](const fs::path& target) { return replace_file_durably(target, "new"); },
      [&](const fs::path& target) { return copy_file_durably(tmp / "source", target); },
  };
  for (const auto& write : writers) {
    testing::write_file(tmp / "target", "old");
    // A 300 ms hold: the writer must wait it out and still succeed.
    std::thread reader = hold_open(tmp / "target", std::chrono::milliseconds(300));
    Status written = write(tmp / "target");
    reader.join();
    EXPECT_TRUE(written) << written.error();
    EXPECT_NE(testing::read_file(tmp / "target"), "old");
    // Two files, source and target, so the writer's temporary is gone.
    EXPECT_EQ(files_in(tmp.path()), 2u);  // no temporary file left
  }
}

TEST(DurableFileWin32, AReaderThatNeverLetsGoKeepsTheOldFile) {
  testing::TempDir tmp;
  testing::write_file(tmp / "target", "old");
  // The writer returns failure while the file is still held, so it gave up before the six seconds
  // ran out. The old content stays and the temporary is removed, leaving one file.
  std::thread reader = hold_open(tmp / "target", std::chrono::seconds(6));
  Status written = replace_file_durably(tmp / "target", "new");
  EXPECT_FALSE(written);
  reader.join();
  EXPECT_EQ(testing::read_file(tmp / "target"), "old");
  EXPECT_EQ(files_in(tmp.path()), 1u);
}

}  // namespace
}  // namespace pellix
