// The update manifest: the newest version and one signed package per platform.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

struct UpdatePackage {
  std::string url;        // always https
  std::string signature;  // the whole .minisig file text
};

struct UpdateManifest {
  std::string version;  // a valid semantic version, as written in the manifest
  std::string notes;
  std::string pub_date;
  // Keyed by platform: "linux-x86_64-appimage", "linux-x86_64-deb", "linux-x86_64-rpm",
  // "darwin-aarch64", "darwin-x86_64", "windows-x86_64".
  std::map<std::string, UpdatePackage> platforms;
};

// Parses the manifest JSON (at most 1 MiB) as docs/updates.md describes it.
Result<UpdateManifest> parse_update_manifest(std::string_view json_text);

}  // namespace pellix
