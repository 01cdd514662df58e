// The tray icon and its two-item menu.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace pellix {

struct TrayActions {
  std::function<void()> open;
  std::function<void()> quit;
};

// Builds the icon once; it lives until the process ends. `icon_path` is a PNG file.
Status build_tray(const std::string& icon_path, TrayActions actions);

}  // namespace pellix
