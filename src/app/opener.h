// Handing URLs and files to the desktop: the default browser, the default application, the
// file manager. Each call returns at once and reports on the main loop when the desktop has
// answered, so a slow file manager never holds up the window.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace pellix {

// Called once, on the main loop, with the outcome.
using OpenerDone = std::function<void(Status)>;

void open_url(const std::string& url, OpenerDone done);
void open_path(const std::string& path, OpenerDone done);
// Shows the file selected in its folder; opens the folder when no file manager offers that.
void reveal_path(const std::string& path, OpenerDone done);

}  // namespace pellix
