// The window's zoom steps, the ones a browser offers: Ctrl+plus takes the next larger, Ctrl+minus
// the next smaller, Ctrl+0 the normal size.
#pragma once

namespace pellix {

inline constexpr double kNormalZoom = 1.0;

// The next step above `level`, or the largest when there is none.
double zoom_in(double level);

// The next step below `level`, or the smallest when there is none.
double zoom_out(double level);

}  // namespace pellix
