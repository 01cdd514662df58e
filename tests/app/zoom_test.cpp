#include "app/zoom.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

struct ZoomCase {
  double from;
  double in;
  double out;
};

TEST(Zoom, StepsLikeABrowserAndStopsAtTheEnds) {
  const ZoomCase cases[] = {
      {1.0, 1.1, 0.9},     // the normal size
      {0.5, 0.67, 0.5},    // the smallest stays the smallest
      {3.0, 3.0, 2.5},     // the largest stays the largest
      {1.3, 1.5, 1.25},    // between two steps: the next one either way
      {1.0004, 1.1, 0.9},  // a level a hair off a step counts as that step
      {0.1, 0.5, 0.5},     // out of range: back to the ends
      {9.0, 3.0, 3.0},
  };
  for (const ZoomCase& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in) << "from " << c.from;
    EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out) << "from " << c.from;
  }
}

}  // namespace
}  // namespace pellix
