// Handing URLs and files to the desktop: the default browser, the default application, the
// file manager.
#pragma once

#include <string>

#include "base/result.h"

namespace pellix {

Status open_url(const std::string& url);
Status open_path(const std::string& path);
// Shows the file selected in its folder; opens the folder when no file manager offers that.
Status reveal_path(const std::string& path);

}  // namespace pellix
