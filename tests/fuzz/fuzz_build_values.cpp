// The values a real build generates, for the fuzz targets that link the readers without the core
// library.
#include "base/version.h"

namespace pellix {

const std::string_view kAppVersion = "0.0.0";

}  // namespace pellix
