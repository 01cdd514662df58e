/*
 * Feeds CrashLoop crash times as offsets from a zero clock point and records which crash reports a
 * loop. The first test uses the default limit of three crashes within a minute, the second a limit
 * and window chosen by the caller.
 */
#include "app/crash_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellix {
namespace {

using std::chrono::seconds;

TEST(CrashLoop, ThreeCrashesWithinAMinuteAreALoop) {
  struct Case {
    const char* what;
    std::vector<int> at;         // seconds since the first crash
    std::vector<bool> verdicts;  // whether each crash completes a loop
  };
  const Case cases[] = {
      {"one crash is reloaded", {0}, {false}},
      {"the third within a minute gives up", {0, 5, 10}, {false, false, true}},
      {"crashes a minute apart never add up", {0, 60, 120, 180}, {false, false, false, false}},
      {"an old crash leaves the count", {0, 30, 61, 70}, {false, false, false, true}},
      {"the window is counted from the last crash", {0, 59, 100, 118}, {false, false, false, true}},
  };
  // In the window cases, the check at 70 s counts 30, 61 and 70, while at 61 s the crash at 0 is
  // 61 s old and drops out. At 118 s, the crashes at 59 and 100 are both within 60 s, so three
  // count.
  for (const Case& c : cases) {
    CrashLoop loop;
    const CrashLoop::Clock::time_point start{};
    std::vector<bool> verdicts;
    for (int second : c.at) verdicts.push_back(loop.crashed(start + seconds(second)));
    EXPECT_EQ(verdicts, c.verdicts) << c.what;
  }
}

TEST(CrashLoop, TheLimitAndWindowAreTheCallersChoice) {
  // With two crashes per 10 s, crashes at 0 and 10 are a full window apart and do not combine, but
  // 10 and 19 do.
  CrashLoop loop(2, seconds(10));
  const CrashLoop::Clock::time_point start{};
  EXPECT_FALSE(loop.crashed(start));
  EXPECT_FALSE(loop.crashed(start + seconds(10)));
  EXPECT_TRUE(loop.crashed(start + seconds(19)));
}

}  // namespace
}  // namespace pellix
