/*
 * Runs the update flow for numbered handles. check stores each offer as a shared Handle under a
 * new rid; download, install and download_and_install all go through run, and release drops the
 * handle. run claims a handle under the mutex by setting busy, downloads and installs with the
 * mutex released, then retakes it to keep or delete the package. install_one lets one install run
 * at a time across all handles, and it sets exit_for_installer_ once an installer waits for exit;
 * after that every run is refused. The shared_ptr keeps a Handle alive for a running run after
 * release erases it from the map.
 */
#include "update/updater.h"

#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

namespace pellix {

namespace fs = std::filesystem;

struct Updater::Handle {
  UpdateOffer offer;
  // The fields below are guarded by the updater's mutex.
  bool busy = false;  // a download or an install runs
  // Set by release; a run still in progress then deletes its package when it ends instead of
  // keeping it.
  bool released = false;
  // The verified package kept between a download and a later install, so install needs no new
  // download.
  std::optional<VerifiedPackage> downloaded;
  // Read by a running download at every chunk.
  std::atomic<bool> cancel{false};
};

namespace {

void remove_quietly(const fs::path& path) {
  // Errors are ignored; the file may already be gone.
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A package that failed its download or its check never reached the installer; the user hears
// so, since the running version is the one still installed.
std::string nothing_installed(const std::string& why) {
  // Example: "timeout" becomes "timeout. Nothing was installed."; "bad signature." gets no second
  // period.
  return why + (why.ends_with('.') ? "" : ".") + " Nothing was installed.";
}

}  // namespace

Updater::Updater(UpdaterConfig config, PackageInstaller installer)
    : config_(std::move(config)), installer_(std::move(installer)) {}

Updater::~Updater() {
  release_all();
}

Result<std::optional<UpdateHandleInfo>> Updater::check(std::chrono::milliseconds timeout) {
  Result<std::optional<UpdateOffer>> offer = check_for_update(config_, timeout);
  if (!offer) return fail(offer.error());
  // No newer version is a success with an empty optional, and no handle is made.
  if (!offer->has_value()) return std::optional<UpdateHandleInfo>();

  auto handle = std::make_shared<Handle>();
  handle->offer = std::move(offer.value()).value();
  UpdateHandleInfo info;
  info.version = handle->offer.version;
  info.current_version = handle->offer.current_version;
  info.date = unless_empty(handle->offer.pub_date);
  info.body = unless_empty(handle->offer.notes);
  std::lock_guard<std::mutex> lock(mutex_);
  while (next_rid_ == 0 || handles_.count(next_rid_) > 0) ++next_rid_;
  info.rid = next_rid_++;
  handles_.emplace(info.rid, std::move(handle));
  return std::optional<UpdateHandleInfo>(std::move(info));
}

Status Updater::download(std::uint32_t rid, std::chrono::milliseconds timeout,
                         const DownloadProgress& progress) {
  return run(rid, &timeout, &progress, /*install=*/false);
}

Status Updater::install(std::uint32_t rid) {
  return run(rid, nullptr, nullptr, /*install=*/true);
}

Status Updater::download_and_install(std::uint32_t rid, std::chrono::milliseconds timeout,
                                     const DownloadProgress& progress) {
  return run(rid, &timeout, &progress, /*install=*/true);
}

// A non-null download_timeout means download first, and progress is then non-null too; a null one
// means install the stored package.
Status Updater::run(std::uint32_t rid, const std::chrono::milliseconds* download_timeout,
                    const DownloadProgress* progress, bool install) {
  std::shared_ptr<Handle> handle;
  std::optional<VerifiedPackage> earlier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(rid);
    if (it == handles_.end()) return fail("no such update handle");
    handle = it->second;
    const std::string& version = handle->offer.version;
    // A second installer would run beside the first one, which is waiting for this program to end.
    if (exit_for_installer_.load()) {
      return fail("an installer is waiting for Pellix to end to install an update, so version " +
                  version + " is not downloaded or installed now");
    }
    if (handle->busy) {
      return fail("version " + version + " is already being downloaded or installed");
    }
    if (download_timeout == nullptr && !handle->downloaded) {
      return fail("version " + version +
                  " has not been downloaded and verified, so it cannot be "
                  "installed");
    }
    handle->busy = true;
    // A download takes the stored package out of the handle so that its file is deleted and
    // replaced; an install alone copies it, so the handle still holds it while busy.
    earlier = download_timeout != nullptr ? std::exchange(handle->downloaded, std::nullopt)
                                          : handle->downloaded;
  }

  // Placeholder only; both branches below overwrite it.
  Result<VerifiedPackage> package = fail("");
  if (download_timeout != nullptr) {
    if (earlier) remove_quietly(earlier->file);  // downloaded again
    // The rid prefix keeps two handles for the same version from writing the same file; rid 3
    // gives "3-" followed by the package's name.
    const std::string name =
        std::to_string(rid) + "-" + package_file_name(config_.platform_key, handle->offer.version);
    package = download_update(config_, handle->offer.package, handle->offer.version, name,
                              *download_timeout, *progress, &handle->cancel);
  } else {
    package = std::move(*earlier);
  }
  Status status = package ? ok_status() : Status(fail(nothing_installed(package.error())));
  // A release during the download sets cancel, so even a complete package is reported as failed
  // and is never installed.
  if (status && handle->cancel.load()) status = fail("the update handle was released");
  if (status && install) status = install_one(*package);

  bool remove_package = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handle->busy = false;
    if (package) {
      // An installed package is of no further use; a released handle keeps nothing.
      remove_package = handle->released || (install && status);
      handle->downloaded = remove_package ? std::nullopt : std::optional(*package);
    }
  }
  // The file is deleted outside the mutex.
  if (remove_package) remove_quietly(package->file);
  return status;
}

// One install at a time, and none once an installer waits for this program to end.
Status Updater::install_one(const VerifiedPackage& package) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exit_for_installer_.load()) {
      return fail("an installer is waiting for Pellix to end to install an update, so version " +
                  package.version + " is not installed now");
    }
    if (installing_) {
      return fail("another update is being installed, so version " + package.version +
                  " is not installed now");
    }
    installing_ = true;
  }
  // The installer runs without the mutex; installing_ keeps every other install out meanwhile.
  Result<AfterInstall> installed = installer_(config_, package);
  std::lock_guard<std::mutex> lock(mutex_);
  installing_ = false;
  if (!installed) return fail(installed.error());
  // Nothing resets this flag, so every later run is refused.
  if (*installed == AfterInstall::ExitForInstaller) exit_for_installer_.store(true);
  return ok_status();
}

Status Updater::release(std::uint32_t rid) {
  std::optional<VerifiedPackage> downloaded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(rid);
    if (it == handles_.end()) return fail("no such update handle");
    Handle& handle = *it->second;
    handle.released = true;
    // A running download sees cancel at its next chunk.
    handle.cancel.store(true);
    // A running operation deletes its own package when it ends.
    if (!handle.busy) downloaded = std::exchange(handle.downloaded, std::nullopt);
    handles_.erase(it);
  }
  if (downloaded) remove_quietly(downloaded->file);
  return ok_status();
}

void Updater::release_all() {
  std::vector<std::uint32_t> rids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : handles_) rids.push_back(entry.first);
  }
  // A rid another thread released in between answers "no such update handle", which is ignored
  // here.
  for (std::uint32_t rid : rids) (void)release(rid);
}

}  // namespace pellix
