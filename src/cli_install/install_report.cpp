/*
 * Turns the CLI installer's report into JSON for the page and keeps the current report behind a
 * mutex, so readers on other threads get a whole copy, never one half-written by store_report.
 */
#include "cli_install/install_report.h"

#include "platform/env.h"
#include "platform/path_text.h"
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
  // Reached only for a value outside the enumerators.
  return "failed";
}

InstallReport initial_install_report() {
  InstallReport report;
  // Fills in the link directory before any check runs, so the page can name it from the start.
  report.dir = display_path(link_dir(take_host_env()));
  report.note = "Checking whether the CLIs are on PATH\u2026";
  return report;
}

nlohmann::ordered_json to_json(const InstallReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = link_state_word(report.state);
  out["dir"] = report.dir;
  out["files"] = report.files;
  out["skipped"] = report.skipped;
  // Absent profile and reapply differ: profile is always written, as null when unset, while
  // reapply is left out entirely.
  out["profile"] = report.profile ? nlohmann::ordered_json(*report.profile) : nullptr;
  out["path_updated"] = report.path_updated;
  out["note"] = report.note;
  if (report.reapply) {
    nlohmann::ordered_json reapply = nlohmann::ordered_json::object();
    reapply["state"] = report.reapply->moved ? "moved" : "failed";
    reapply["from"] = report.reapply->from;
    reapply["detail"] = report.reapply->detail;
    out["reapply"] = std::move(reapply);
  }
  return out;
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
