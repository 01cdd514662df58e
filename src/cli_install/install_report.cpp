#include "cli_install/install_report.h"

#include "platform/env.h"
#include "state/host_env.h"

namespace pellix {

std::string_view link_state_word(LinkState state) {
  switch (state) {
    case LinkState::Pending:
      return "pending";
    case LinkState::Linked:
      return "linked";
    case LinkState::Already:
      return "already";
    case LinkState::Skipped:
      return "skipped";
    case LinkState::OptedOut:
      return "opted_out";
    case LinkState::Failed:
      return "failed";
  }
  return "failed";
}

InstallReport initial_install_report() {
  InstallReport report;
  report.dir = display_path(link_dir(take_host_env()));
  report.note = "Checking whether the CLIs are on PATH\u2026";
  return report;
}

InstallReport CliInstallState::report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

void CliInstallState::store_report(const InstallReport& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  report_ = report;
}

}  // namespace pellix
