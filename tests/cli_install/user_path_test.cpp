/*
 * Checks the helpers that change the user PATH through PowerShell: the fixed add and remove
 * scripts, how an exit status is worded, and how run_powershell passes arguments and the folder,
 * reports failures and enforces a time limit. run_powershell is driven by a shell script named
 * powershell, written into a temporary folder, which records its arguments and PELLIX_BIN and then
 * does what each test tells it. Outside Windows the registry-backed add and remove steps are
 * expected to refuse.
 */
#include "cli_install/user_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

TEST(PowerShellScripts, AreTheFixedOneLineTextsThatReadTheFolderFromTheEnvironment) {
  const std::string_view add = powershell_add_script();
  const std::string_view remove = powershell_remove_script();
  // Exact lengths pin the scripts' whole text, so any edit to either script has to be made here
  // too.
  EXPECT_EQ(add.size(), 571u);
  EXPECT_EQ(remove.size(), 636u);
  for (std::string_view script : {add, remove}) {
    // the first error ends the script, so PowerShell's exit code tells a failure
    EXPECT_TRUE(script.starts_with(
        "$ErrorActionPreference='Stop'; $d=$env:PELLIX_BIN; $k=[Microsoft.Win32.Registry]::"));
    EXPECT_TRUE(script.ends_with("$k.Close()"));
    // Each script must stay on one line, since it travels as the single argument after -Command.
    EXPECT_EQ(script.find('\n'), std::string_view::npos);
    EXPECT_NE(script.find("DoNotExpandEnvironmentNames"), std::string_view::npos);
    EXPECT_NE(
        script.find("[Environment]::SetEnvironmentVariable('PELLIX_PATH_CHANGED',$null,'User')"),
        std::string_view::npos);
  }
  // The add script appends only when the Path entries do not already hold the folder in $d.
  EXPECT_NE(add.find("-notcontains $d"), std::string_view::npos);
  EXPECT_NE(remove.find("$k.DeleteValue('Path')"), std::string_view::npos);
}

TEST(ExitStatusText, DecimalOrHexadecimalWhenTheHighBitIsSet) {
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  // This status has its high bit set, so it prints as lowercase hexadecimal rather than as a
  // negative decimal.
  EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
  // No exit code at all is worded as an end by a signal.
  EXPECT_EQ(exit_status_text(std::nullopt), "without an exit code (ended by a signal)");
}

// A stand-in for powershell that notes its arguments and PELLIX_BIN, then does as told.
class RunPowerShell : public ::testing::Test {
 protected:
  fs::path stand_in(const std::string& behaviour) {
    const fs::path program = tmp_ / "powershell";
    // The script writes each argument on its own line to args and PELLIX_BIN, with no newline, to
    // bin, then runs the test's behaviour.
    testing::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                     (tmp_ / "args").string() +
                                     "'\nprintf '%s' \"$PELLIX_BIN\" > '" +
                                     (tmp_ / "bin").string() + "'\n" + behaviour + "\n");
    // owner_all includes the execute bit, without which run_powershell could not start the script.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  testing::TempDir tmp_;
};

TEST_F(RunPowerShell, HandsTheFolderOverThroughTheEnvironmentOnly) {
  // The quote and the semicolon must reach PELLIX_BIN unchanged and never show up among the
  // arguments.
  const std::string folder = R"(C:\Users\O'Neil;x\AppData\Local\Pellix\bin)";
  Status ran = run_powershell(stand_in("exit 0"), "Write-Output 1", folder);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(testing::read_file(tmp_ / "args"),
            "-NoProfile\n-NonInteractive\n-Command\nWrite-Output 1\n");
  EXPECT_EQ(testing::read_file(tmp_ / "bin"), folder);
}

TEST_F(RunPowerShell, FailuresReadAsOneSentence) {
  // Standard output ("ignored") is dropped, and standard error loses its surrounding spaces and
  // its CR and newlines before it follows the exit status text.
  Status failed = run_powershell(
      stand_in("echo ignored; printf '  Requested registry access is not allowed.\\r\\n\\n' >&2; "
               "exit 1"),
      powershell_add_script(), "C:\\bin");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "powershell exited exit code: 1: Requested registry access is not allowed.");

  // A program that does not exist is worded with the system's error text.
  Status missing = run_powershell(tmp_ / "no-such-powershell", powershell_add_script(), "C:\\bin");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot run powershell: No such file or directory");

  // exec makes the sleeping process the one that is stopped, and the one-second limit shows up as
  // "1s".
  Status slow = run_powershell(stand_in("exec sleep 30"), powershell_add_script(), "C:\\bin",
                               std::chrono::seconds(1));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), "powershell did not finish within 1s and was stopped");
}

TEST(NativeUserPath, OutsideWindowsTheRegistryStepsRefuse) {
  EXPECT_FALSE(add_to_user_path("/x").ok());
  EXPECT_FALSE(remove_from_user_path("/x").ok());
}

}  // namespace
}  // namespace pellix
