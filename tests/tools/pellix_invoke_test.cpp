#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace pellix {
namespace {

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs pellix-invoke with HOME pointing at an empty folder.
Outcome invoke(const testing::TempDir& home, const std::string& arguments) {
  const std::string out = (home / "stdout").string(), err = (home / "stderr").string();
  const std::string command = "env -u KESTO_HOME HOME='" + home.path().string() + "' '" +
                              PELLIX_BIN_DIR + "/pellix-invoke' " + arguments + " >'" + out +
                              "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(out),
          testing::read_file(err)};
}

TEST(PellixInvoke, PrintsTheCompactAnswer) {
  testing::TempDir home;
  Outcome result = invoke(home, "update_policy");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "{\"auto_update\":true,\"blocker\":\"Automatic installs are macOS-only for now. Pellix "
            "asks before each update.\",\"silent\":false}\n");
  EXPECT_EQ(result.err, "");
}

TEST(PellixInvoke, ErrorsGoToStderrWithExitOne) {
  testing::TempDir home;
  const std::pair<std::string, std::string> cases[] = {
      {"log_tail '{}'",
       "invalid args `lines` for command `log_tail`: command log_tail missing required key "
       "lines\n"},
      {"no_such_command", "command no_such_command not found\n"},
      {"log_tail '{lines: 1}'", "the JSON arguments are not valid JSON\n"},
      {"", "usage: pellix-invoke [--after-launch] COMMAND [JSON-ARGUMENTS]\n"},
  };
  for (const auto& [arguments, error] : cases) {
    Outcome result = invoke(home, arguments);
    EXPECT_EQ(result.exit_code, 1) << arguments;
    EXPECT_EQ(result.out, "") << arguments;
    EXPECT_EQ(result.err, error) << arguments;
  }
}

TEST(PellixInvoke, WritesSettingsThroughTheSameCommands) {
  testing::TempDir home;
  Outcome result = invoke(home, "set_auto_update '{\"enabled\":false}'");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(testing::read_file(home / ".config/pellix/desktop.json"),
            "{\n  \"autoUpdate\": false,\n  \"configDirCreated\": true\n}");
}

}  // namespace
}  // namespace pellix
