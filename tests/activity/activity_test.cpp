#include "activity/activity.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pellix {
namespace {

class ActivityTest : public ::testing::Test {
 protected:
  Activity activity_{[this](int code) { exits_.push_back(code); }};
  std::vector<int> exits_;
};

TEST_F(ActivityTest, NothingInFlightLetsEveryRequestGo) {
  EXPECT_FALSE(activity_.exit_check(false));
  EXPECT_FALSE(activity_.exit_check(true));
  EXPECT_EQ(activity_.snapshot().exit_pending, ExitPending::None);
}

TEST_F(ActivityTest, CloseDuringWorkHidesAndTheLastEndExits) {
  std::optional<ActivityGuard> install(std::in_place, activity_);
  std::optional<ActivityGuard> run(std::in_place, activity_);
  EXPECT_TRUE(activity_.exit_check(false));
  EXPECT_EQ(activity_.snapshot().exit_pending, ExitPending::WindowClosed);
  EXPECT_FALSE(activity_.exit_check(false)) << "a close while one is held is let go";
  install.reset();
  EXPECT_TRUE(exits_.empty());
  run.reset();
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_FALSE(activity_.exit_check(true)) << "the exit that follows is released";
}

TEST_F(ActivityTest, SecondQuitEndsAtOnce) {
  ActivityGuard enroll(activity_);
  EXPECT_TRUE(activity_.exit_check(true));
  EXPECT_EQ(activity_.snapshot().exit_pending, ExitPending::QuitRequested);
  EXPECT_FALSE(activity_.exit_check(true));
}

TEST_F(ActivityTest, QuitAfterAHeldCloseIsHeldOnce) {
  ActivityGuard work(activity_);
  EXPECT_TRUE(activity_.exit_check(false));
  EXPECT_TRUE(activity_.exit_check(true));
  EXPECT_EQ(activity_.snapshot().exit_pending, ExitPending::QuitRequested);
  EXPECT_FALSE(activity_.exit_check(true));
}

TEST_F(ActivityTest, ReopenCancelsThePendingExit) {
  {
    ActivityGuard work(activity_);
    EXPECT_TRUE(activity_.exit_check(true));
    activity_.reopen();
  }
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
}

TEST_F(ActivityTest, BusyHoldsAndClearingItExits) {
  activity_.set_busy(false);
  EXPECT_TRUE(exits_.empty()) << "no exit pending: nothing else changes";
  activity_.set_busy(true);
  EXPECT_TRUE(activity_.exit_check(false));
  { ActivityGuard work(activity_); }
  EXPECT_TRUE(exits_.empty()) << "still busy";
  activity_.set_busy(false);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(ActivityTest, BusyClearedWhileWorkRunsWaitsForTheWork) {
  ActivityGuard work(activity_);
  activity_.set_busy(true);
  EXPECT_TRUE(activity_.exit_check(false));
  activity_.set_busy(false);
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ActivityTest, MovedGuardEndsOnceAndCountNeverGoesBelowZero) {
  {
    ActivityGuard first(activity_);
    ActivityGuard moved(std::move(first));
    EXPECT_EQ(activity_.snapshot().in_flight, 1u);
  }
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
  activity_.end();
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
}

}  // namespace
}  // namespace pellix
