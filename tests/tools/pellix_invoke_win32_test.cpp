// pellix-invoke.exe answers with the Windows rules (and Windows line ends: its output is text).
#include <gtest/gtest.h>

#include <filesystem>

#include "sidecar/bounded_child.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

ChildOutput invoke(std::vector<std::string> args) {
  ProcessOptions options;
  options.program = fs::path(PELLIX_BIN_DIR) / "pellix-invoke.exe";
  options.args = std::move(args);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  Result<ChildOutput> output = wait_with_limit(options, "pellix-invoke", std::chrono::seconds(60));
  EXPECT_TRUE(output) << output.error();
  return output ? *output : ChildOutput{};
}

TEST(PellixInvokeWin32, AnswersTheWindowsTexts) {
  ChildOutput policy = invoke({"update_policy"});
  EXPECT_EQ(policy.code, 0) << policy.stderr_text;
  EXPECT_EQ(policy.stdout_text,
            "{\"auto_update\":true,\"blocker\":\"Automatic installs are macOS-only for now. Pellix "
            "asks before each update.\",\"silent\":false}\r\n");

  ChildOutput restart = invoke({"restart_kesto_service"});
  EXPECT_EQ(restart.code, 0) << restart.stderr_text;
  EXPECT_EQ(restart.stdout_text, "\"unsupported\"\r\n");

  ChildOutput unknown = invoke({"no_such_command"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.stdout_text, "");
  EXPECT_FALSE(unknown.stderr_text.empty());
}

}  // namespace
}  // namespace pellix
