/*
 * Checks that when no thread can be started, start_launch_maintenance returns the thread error and
 * changes nothing: the install state stays Pending, no activity is in flight and the exit callback
 * is never called.
 */
#include "page/program_start.h"

#include <gtest/gtest.h>

#include "base/thread_start.h"

namespace pellix {
namespace {

TEST(ProgramStart, LaunchMaintenanceWithoutAThreadRunsNothingAndTheProgramGoesOn) {
  std::vector<int> exits;
  AppState state([&exits](int code) { exits.push_back(code); });
  // The refusal lives only inside this lambda, so the checks below run with thread starts allowed
  // again.
  Status started = [&] {
    RefuseThreadStarts refuse(0);
    return start_launch_maintenance(state);
  }();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(),
            "cannot start a thread for launch-time maintenance: Resource temporarily unavailable");
  EXPECT_EQ(state.install_state.report().state, LinkState::Pending);
  EXPECT_EQ(state.activity.snapshot().in_flight, 0u);
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace pellix
