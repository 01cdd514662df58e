// The last report of the command line installation, shared by the installer, launch-time
// maintenance and the state report.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

enum class LinkState { Pending, Linked, Already, Skipped, OptedOut, Failed };

std::string_view link_state_word(LinkState state);

struct ReapplyRecord {
  bool moved = false;             // "moved" or "failed"
  std::vector<std::string> from;  // hook commands found running an older copy, in scan order
  std::string detail;             // the tool's last lines, or the reason it failed
};

struct InstallReport {
  LinkState state = LinkState::Pending;
  std::string dir;
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  std::string note;
  std::optional<std::string> profile;
  std::optional<ReapplyRecord> reapply;
  bool path_updated = false;
};

// The report before launch-time maintenance has looked at PATH.
InstallReport initial_install_report();

// The report as the state report shows it: state, dir, files, skipped, profile, path_updated,
// note, and reapply (state, from, detail) only when there is one.
nlohmann::ordered_json to_json(const InstallReport& report);

class CliInstallState {
 public:
  CliInstallState() : report_(initial_install_report()) {}

  InstallReport report() const;
  void store_report(const InstallReport& report);

 private:
  mutable std::mutex mutex_;
  InstallReport report_;
};

}  // namespace pellix
