#include "platform/durable_file.h"

#include <string>

#include "base/random_hex.h"
#include "platform/env.h"

namespace pellix {

std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
  const std::string name = target.filename().empty() ? "file" : target.filename().string();
  return target.parent_path() / ("." + name + ".pellix-" + std::to_string(current_process_id()) +
                                 "-" + random_hex(16) + ".tmp");
}

}  // namespace pellix
