// Asking the download host whether a newer version of the program exists.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "update/manifest.h"
#include "update/updater_config.h"

namespace pellix {

// A newer version the manifest offers, with the package for this copy of the program.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;     // empty when the manifest has none
  std::string pub_date;  // empty when the manifest has none
  UpdatePackage package;
};

// The manifest is read whole, at most this many bytes.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// Fetches the manifest from `config.endpoint` within `timeout`. Answers the offer when the
// manifest's version orders strictly after the running one, nothing when it is the same or
// older (or the server answers 204), and an error sentence when the manifest cannot be fetched
// or read, or offers a newer version without a package for `config.platform_key`.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config,
                                                    std::chrono::milliseconds timeout);

}  // namespace pellix
