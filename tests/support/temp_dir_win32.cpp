#include <windows.h>

#include <stdexcept>

#include "base/random_hex.h"
#include "platform/env.h"
#include "platform/wide_text_win32.h"
#include "support/temp_dir.h"

namespace pellix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("pellix-test-" + random_hex(6));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// The Windows environment itself (what child processes and env_text see), not the C runtime's
// copy of it.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  old_ = env_text(name_.c_str());
  const std::wstring wide_name = widen(name_);
  ::SetEnvironmentVariableW(wide_name.c_str(), value ? widen(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  const std::wstring wide_name = widen(name_);
  ::SetEnvironmentVariableW(wide_name.c_str(), old_ ? widen(*old_).c_str() : nullptr);
}

}  // namespace pellix::testing
