#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace pellix {
namespace {

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs pellix-invoke with HOME pointing at an empty folder; `env` holds arguments of env(1).
Outcome invoke(const testing::TempDir& home, const std::string& arguments,
               const std::string& env = "") {
  const std::string out = (home / "stdout").string(), err = (home / "stderr").string();
  const std::string command = "env -u KESTO_HOME " + env + " HOME='" + home.path().string() +
                              "' '" + PELLIX_BIN_DIR + "/pellix-invoke' " + arguments + " >'" +
                              out + "' 2>'" + err + "'";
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

TEST(PellixInvoke, OnlyItsOwnAppImageMakesTheProgramFolderTransient) {
  testing::TempDir home;
  testing::write_file(home / "Other.AppImage", "another application");
  const std::string appimage = "APPIMAGE='" + (home / "Other.AppImage").string() + "'";
  const std::pair<std::string, bool> cases[] = {
      {"-u APPIMAGE -u APPDIR", false},
      // Inherited from a terminal inside another AppImage.
      {"-u APPDIR " + appimage, false},
      {appimage + " APPDIR=/tmp/.mount_OtherAb12", false},
      {"-u APPDIR APPIMAGE=", false},
      // Its own mount: the program folder lies inside APPDIR.
      {appimage + " APPDIR='" + PELLIX_BIN_DIR + "'", true},
  };
  for (const auto& [env, transient] : cases) {
    Outcome result = invoke(home, "desktop_state", env);
    ASSERT_EQ(result.exit_code, 0) << env << ": " << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out).at("sidecar_transient"), transient) << env;
  }
}

}  // namespace
}  // namespace pellix
