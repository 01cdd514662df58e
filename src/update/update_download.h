// Downloading an update package into the private download folder and checking its signature
// against the embedded key before anyone may use it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/manifest.h"
#include "update/updater_config.h"

namespace pellix {

enum class DownloadEventKind { Started, Progress, Finished };

// Started (with the announced length, if any), any number of Progress (the bytes of one
// chunk), then Finished once every byte is on the disk, before the signature is checked.
struct DownloadEvent {
  DownloadEventKind kind;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};

using DownloadProgress = std::function<void(const DownloadEvent&)>;

// The event as the page receives it: {"event":"Started","data":{"contentLength":n}} (no member
// without a length), {"event":"Progress","data":{"chunkLength":n}},
// {"event":"Finished","data":null}.
std::string download_event_json(const DownloadEvent& event);

// The largest package the updater downloads.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;

// A downloaded package whose signature verified against the embedded key.
struct VerifiedPackage {
  std::filesystem::path file;
  std::string signature;  // the .minisig text it verified with
};

// The name a package gets in the download folder, with the extension the system installer
// expects: "pellix-{version}.AppImage", ".deb" or ".rpm".
std::string package_file_name(std::string_view platform_key, std::string_view version);

// Downloads the package over https within `timeout` to `file_name` inside the download folder
// (made private to the user first), then checks its signature. A package that does not verify
// is deleted, and so is whatever a failed or cancelled download left. Setting `cancel` stops the
// download at its next chunk.
Result<VerifiedPackage> download_update(const UpdaterConfig& config, const UpdatePackage& package,
                                        std::string_view file_name,
                                        std::chrono::milliseconds timeout,
                                        const DownloadProgress& progress,
                                        const std::atomic<bool>* cancel = nullptr);

// Checks a file on disk against the embedded key and the package's signature text.
Status verify_package_file(const UpdaterConfig& config, const std::string& signature,
                           const std::filesystem::path& file);

}  // namespace pellix
