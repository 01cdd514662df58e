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
  std::string version;    // the offered version, as the manifest writes it
};

// The name a release's signature gives the package it signs, in its trusted comment as the word
// "file:{name}": "pellix-desktop_{version}_{platform key}", e.g.
// "pellix-desktop_2.2.0_linux-x86_64-deb", the version exactly as the manifest writes it. The
// trusted comment is covered by the signature, so a package signed for one version or platform
// cannot be offered as another.
std::string signed_package_name(std::string_view version, std::string_view platform_key);

// Whether a trusted comment names `expected` as its package: of its words (split at tabs and
// spaces) exactly one begins with "file:", and the rest of that word is `expected`.
Status check_signed_package_name(std::string_view trusted_comment, std::string_view expected);

// The name a package gets in the download folder, with the extension the system installer
// expects: "pellix-{version}.AppImage", ".deb" or ".rpm"; the Windows installer keeps the name it
// is published under, "Pellix_{version}_x64-setup.exe" ("arm64" for windows-aarch64).
std::string package_file_name(std::string_view platform_key, std::string_view version);

// Downloads the package offered as `version` over https within `timeout` to `file_name` inside
// the download folder (made private to the user first), then checks its signature. A signature
// that does not name the package `signed_package_name` expects refuses it before the download.
// A package that does not verify is deleted, and so is whatever a failed or cancelled download
// left. Setting `cancel` stops the download at its next chunk.
Result<VerifiedPackage> download_update(const UpdaterConfig& config, const UpdatePackage& package,
                                        std::string_view version, std::string_view file_name,
                                        std::chrono::milliseconds timeout,
                                        const DownloadProgress& progress,
                                        const std::atomic<bool>* cancel = nullptr);

// Checks `file` (the package's own file or a copy of it) against the embedded key, the package's
// signature text and the name that signature must give it. Answers the SHA-256 (64 lower-case
// hex digits) of the very bytes that verified, computed in the same read.
Result<std::string> verify_package_file(const UpdaterConfig& config, const VerifiedPackage& package,
                                        const std::filesystem::path& file);

}  // namespace pellix
