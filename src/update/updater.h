// The program's self-updater: checks hand out numbered handles to offered updates, which can
// then be downloaded, installed, or both, and released. Safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "update/update_check.h"
#include "update/update_download.h"
#include "update/update_install.h"
#include "update/updater_config.h"

namespace pellix {

struct UpdateHandleInfo {
  std::uint32_t rid = 0;
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the release notes
};

// How a verified package is installed: install_update, or a stand-in in tests.
using PackageInstaller =
    std::function<Result<AfterInstall>(const UpdaterConfig&, const VerifiedPackage&)>;

class Updater {
 public:
  explicit Updater(UpdaterConfig config, PackageInstaller installer = install_update);
  // Releases every handle. No operation may still run.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // A new handle when the manifest offers a newer version; nothing otherwise.
  Result<std::optional<UpdateHandleInfo>> check(std::chrono::milliseconds timeout);

  // Downloads and verifies the handle's package (again, when it was downloaded before).
  Status download(std::uint32_t rid, std::chrono::milliseconds timeout,
                  const DownloadProgress& progress);

  // Installs the handle's downloaded and verified package, then deletes the download.
  Status install(std::uint32_t rid);

  // True once an install started an installer that waits for this program to end (Windows):
  // the program must now end as on the user's quit, and every later download or install is
  // refused. It stays true.
  bool must_exit_for_installer() const { return exit_for_installer_.load(); }

  Status download_and_install(std::uint32_t rid, std::chrono::milliseconds timeout,
                              const DownloadProgress& progress);

  // Forgets the handle and deletes its download. A download still running stops at its next
  // chunk and deletes what it wrote.
  Status release(std::uint32_t rid);

  // Releases every handle.
  void release_all();

  const UpdaterConfig& config() const { return config_; }

 private:
  struct Handle;

  Status run(std::uint32_t rid, const std::chrono::milliseconds* download_timeout,
             const DownloadProgress* progress, bool install);
  Status install_one(const VerifiedPackage& package);

  const UpdaterConfig config_;
  const PackageInstaller installer_;
  std::atomic<bool> exit_for_installer_{false};
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Handle>> handles_;
  bool installing_ = false;
  std::uint32_t next_rid_ = 1;
};

}  // namespace pellix
