/*
 * Drives restart_user_unit with a shell script standing in for systemctl. The script appends each
 * call's arguments to a calls file and runs the given shell text for is-active or restart. The
 * outcome word and the recorded call list show which steps ran: a restart follows only an active
 * answer, a bus failure reads as unsupported, and a failed restart becomes an error naming the
 * command and its stderr. restart_kesto_service is checked with no user bus, and for never running
 * a systemctl it would find on PATH.
 */
#include "sidecar/service_restart.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// A stand-in systemctl that logs its arguments and answers as told.
class ServiceRestart : public ::testing::Test {
 protected:
  // The script switches on $2 because $1 is always --user. is_active and restart are pasted in as
  // raw shell text, so they can echo to either stream and exit with any code. owner_all makes the
  // file executable.
  fs::path systemctl(const std::string& is_active, const std::string& restart) {
    const fs::path path = tmp_ / "systemctl";
    testing::write_file(path, "#!/bin/sh\necho \"$*\" >> '" + (tmp_ / "calls").string() +
                                  "'\ncase \"$2\" in\n  is-active) " + is_active +
                                  ";;\n  restart) " + restart + ";;\nesac\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // An absent calls file means the script never ran, which is reported as an empty string.
  std::string calls() {
    return fs::exists(tmp_ / "calls") ? testing::read_file(tmp_ / "calls") : "";
  }
  testing::TempDir tmp_;
};

TEST_F(ServiceRestart, RestartsAnActiveUnit) {
  Result<RestartOutcome> outcome =
      restart_user_unit(systemctl("echo active; exit 0", "exit 0"), std::chrono::seconds(5));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(restart_outcome_word(*outcome), "restarted");
  // Both calls use the user manager and the same unit, with is-active first.
  EXPECT_EQ(calls(), "--user is-active kestod.service\n--user restart kestod.service\n");
}

TEST_F(ServiceRestart, LeavesAnInactiveUnitAlone) {
  Result<RestartOutcome> outcome =
      restart_user_unit(systemctl("echo inactive; exit 3", "exit 0"), std::chrono::seconds(5));
  ASSERT_TRUE(outcome.ok());
  // An inactive answer with exit 3 gives not_running, and no restart is attempted.
  EXPECT_EQ(restart_outcome_word(*outcome), "not_running");
  EXPECT_EQ(calls(), "--user is-active kestod.service\n");
}

TEST_F(ServiceRestart, NoUserBusIsUnsupported) {
  Result<RestartOutcome> outcome = restart_user_unit(
      systemctl("echo 'Failed to connect to bus: No medium found' >&2; exit 1", "exit 0"),
      std::chrono::seconds(5));
  ASSERT_TRUE(outcome.ok());
  // The bus error on stderr with exit 1 from is-active reads as unsupported rather than as an
  // error.
  EXPECT_EQ(restart_outcome_word(*outcome), "unsupported");
}

TEST_F(ServiceRestart, AFailedRestartNamesTheCommandAndTheReason) {
  Result<RestartOutcome> outcome =
      restart_user_unit(systemctl("exit 0", "echo 'Job for kestod.service failed.' >&2; exit 1"),
                        std::chrono::seconds(5));
  ASSERT_FALSE(outcome.ok());
  // The error quotes the full command, its exit code and the script's stderr text.
  EXPECT_EQ(outcome.error(),
            "systemctl --user restart kestod.service failed (exit code 1): Job for kestod.service "
            "failed.");
}

TEST_F(ServiceRestart, WithoutAUserBusItIsUnsupportedAndTheCountIsKept) {
  // Unsetting the bus address and pointing XDG_RUNTIME_DIR at an empty folder leaves no user bus
  // to find.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp_.path().string());  // holds no bus
  std::vector<int> exits;
  Activity activity([&](int code) { exits.push_back(code); });
  Result<RestartOutcome> outcome = restart_kesto_service(activity);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(restart_outcome_word(*outcome), "unsupported");
  // The activity count is back at zero even though the restart never ran.
  EXPECT_EQ(activity.snapshot().in_flight, 0u);
}

TEST_F(ServiceRestart, ASystemctlOnPathIsNeverRun) {
  (void)systemctl("echo active; exit 0", "exit 0");
  testing::ScopedEnv path("PATH", tmp_.path().string());
  // A bus that answers nobody, so the system's own systemctl (if any) fails at once.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_ / "no-bus").string());
  Activity activity([](int) {});
  (void)restart_kesto_service(activity);
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace pellix
