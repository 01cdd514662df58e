#include "app/zoom.h"

#include <array>

namespace pellix {
namespace {

constexpr std::array<double, 13> kSteps = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                           1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
// A level set by hand between two steps counts as the nearer one within this.
constexpr double kSlack = 0.001;

}  // namespace

double zoom_in(double level) {
  for (double step : kSteps) {
    if (step > level + kSlack) return step;
  }
  return kSteps.back();
}

double zoom_out(double level) {
  for (auto step = kSteps.rbegin(); step != kSteps.rend(); ++step) {
    if (*step < level - kSlack) return *step;
  }
  return kSteps.front();
}

}  // namespace pellix
