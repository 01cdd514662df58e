// The shims written for real and run through cmd.exe, the way a terminal runs pellix.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_install/link_context.h"
#include "cli_install/link_tools.h"
#include "cli_install/remove_links.h"
#include "platform/process.h"
#include "sidecar/bounded_child.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// The test helper executable. The fixture copies it under both tool names so the shims have
// programs to start.
const fs::path kChild = fs::path(PELLIX_BIN_DIR) / "pellix_test_child.exe";

class ShimsWin32 : public ::testing::Test {
 protected:
  ShimsWin32() {
    fs::create_directories(tmp_ / "app");
    // The program folder holds both tools, each a copy of the helper.
    fs::copy_file(kChild, tmp_ / "app" / "pellix.exe");
    fs::copy_file(kChild, tmp_ / "app" / "kesto.exe");
  }

  // Pins home, data folder, version, PATH and program folder. The user_path steps only append to
  // path_steps_ and change nothing else.
  LinkContext context() {
    LinkContext context = take_link_context();
    context.env.home = tmp_ / "home";
    context.env.local_data = tmp_ / "local";
    context.app_version = "2.1.5";
    // PATH lacks the shims folder, so linking is expected to add it.
    context.path_list = "C:\\windows\\system32;C:\\windows";
    context.program_dir = tmp_ / "app";
    context.transient = false;
    context.user_path.add = [this](const std::string& folder) {
      path_steps_.push_back("add " + folder);
      return ok_status();
    };
    context.user_path.remove = [this](const std::string& folder) {
      path_steps_.push_back("remove " + folder);
      return ok_status();
    };
    return context;
  }

  // cmd /c {shim} {args...}, as a terminal would start it.
  ChildOutput run_shim(const fs::path& shim, std::vector<std::string> args) {
    ProcessOptions options;
    options.program = "C:\\windows\\system32\\cmd.exe";
    // cmd.exe receives /c, then the shim path, then each argument in order.
    options.args = {"/c", shim.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    Result<ChildOutput> output = wait_with_limit(options, "cmd", std::chrono::seconds(60));
    EXPECT_TRUE(output) << output.error();
    // On failure an empty ChildOutput is returned, so later checks fail with visible values.
    return output ? *output : ChildOutput{};
  }

  testing::TempDir tmp_;
  std::vector<std::string> path_steps_;
};

TEST_F(ShimsWin32, ShimsStartTheCopiesWithTheirArgumentsAndGoAgainExactly) {
  const LinkContext linking = context();
  const fs::path shims = tmp_ / "local" / "Pellix" / "bin";
  // A user's own file in the shims folder, which removal must leave alone.
  testing::write_file(shims / "notes.txt", "the user's own file");

  // Linking runs only with auto-link turned on for this home.
  ASSERT_TRUE(set_auto_link(linking.env.home, true));
  InstallReport report = link_tools(linking);
  ASSERT_EQ(link_state_word(report.state), "linked") << report.note;
  ASSERT_EQ(report.files, (std::vector<std::string>{(shims / "pellix.cmd").string(),
                                                    (shims / "kesto.cmd").string()}));
  // Exactly one PATH change: the shims folder is added.
  EXPECT_EQ(path_steps_, std::vector<std::string>{"add " + shims.string()});

  // The copy in version_bin_dir runs, not the program folder's file.
  fs::remove(tmp_ / "app" / "pellix.exe");
  // The helper's "args" command prints each argument in brackets. "a b" must reach it as one
  // argument through cmd.
  ChildOutput pellix = run_shim(shims / "pellix.cmd", {"args", "a b", "c"});
  EXPECT_EQ(pellix.code, 0) << pellix.stderr_text;
  EXPECT_EQ(pellix.stdout_text, "[a b]\n[c]\n");
  ChildOutput kesto = run_shim(shims / "kesto.cmd", {"exit", "7"});
  // The exit code passes back through the shim and cmd.
  EXPECT_EQ(kesto.code, 7);

  RemovedLinks removed = remove_links(linking);
  EXPECT_TRUE(removed.problems.empty()) << removed.problems.front();
  // Removal names the same files that linking reported.
  EXPECT_EQ(removed.removed, report.files);
  EXPECT_FALSE(fs::exists(shims / "pellix.cmd"));
  EXPECT_FALSE(fs::exists(shims / "kesto.cmd"));
  EXPECT_EQ(testing::read_file(shims / "notes.txt"), "the user's own file");
  // The last PATH step takes the shims folder back out.
  EXPECT_EQ(path_steps_.back(), "remove " + shims.string());
}

// A new version's link run while a scanner or an editor has the old shim open: the shim is
// written beside it and renamed into place once the reader lets go.
TEST_F(ShimsWin32, ANewVersionReplacesAShimAReaderHolds) {
  const fs::path shim = tmp_ / "local" / "Pellix" / "bin" / "pellix.cmd";
  ASSERT_TRUE(set_auto_link(tmp_ / "home", true));
  ASSERT_EQ(link_state_word(link_tools(context()).state), "linked");

  // Without FILE_SHARE_DELETE, the open handle blocks deleting or renaming over the shim until it
  // is closed.
  HANDLE reader = ::CreateFileW(shim.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Closes the handle after 300 ms, while link_tools is expected to be waiting to put the new shim
  // in place.
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(reader);
  });
  LinkContext newer = context();
  newer.app_version = "2.1.6";
  InstallReport report = link_tools(newer);
  // Joined before the checks, so the handle is closed whatever link_tools returned.
  release.join();
  EXPECT_EQ(link_state_word(report.state), "linked") << report.note;
  // The shim now names the 2.1.6 copy.
  EXPECT_NE(testing::read_file(shim).find("\\2.1.6\\pellix.exe"), std::string::npos)
      << testing::read_file(shim);
}

}  // namespace
}  // namespace pellix
