#include "update/update_check.h"

#include <utility>

#include "api/https_get.h"
#include "update/semver.h"

namespace pellix {

namespace {

// The manifest parser writes whole sentences; inside ours they lose their full stop.
std::string clause(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The manifest's text; absent when the server says there is nothing (204).
Result<std::optional<std::string>> fetch_manifest(const UpdaterConfig& config,
                                                  std::chrono::milliseconds timeout) {
  const std::string failure = "could not fetch the update manifest from " + config.endpoint + ": ";
  std::string body;
  HttpsGetSink sink;
  sink.piece = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  Result<HttpsGetAnswer> answer =
      https_get({config.endpoint, timeout, kMaxManifestBytes, config.ca_file}, sink);
  if (!answer) return fail(failure + answer.error());
  if (answer->too_large) return fail(failure + "it is larger than 1 MiB");
  if (answer->status == 204) return std::optional<std::string>();
  if (answer->status != 200) {
    return fail(failure + "the server answered with status " + std::to_string(answer->status));
  }
  return std::optional<std::string>(std::move(body));
}

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config,
                                                    std::chrono::milliseconds timeout) {
  Result<SemVer> current = parse_semver(config.current_version);
  if (!current) return fail("the running version cannot be compared: " + clause(current.error()));

  Result<std::optional<std::string>> text = fetch_manifest(config, timeout);
  if (!text) return fail(text.error());
  if (!text->has_value()) return std::optional<UpdateOffer>();

  Result<UpdateManifest> manifest = parse_update_manifest(**text);
  if (!manifest) {
    return fail("could not read the update manifest from " + config.endpoint + ": " +
                clause(manifest.error()));
  }
  Result<SemVer> offered = parse_semver(manifest->version);
  if (!offered) {
    return fail("could not read the update manifest from " + config.endpoint + ": " +
                clause(offered.error()));
  }
  if (!is_newer_version(*offered, *current)) return std::optional<UpdateOffer>();

  auto package = manifest->platforms.find(config.platform_key);
  if (package == manifest->platforms.end()) {
    return fail("the update manifest from " + config.endpoint + " offers version " +
                manifest->version + " but has no package for " + config.platform_key);
  }
  UpdateOffer offer;
  offer.version = manifest->version;
  offer.current_version = config.current_version;
  offer.notes = std::move(manifest.value().notes);
  offer.pub_date = std::move(manifest.value().pub_date);
  offer.package = package->second;
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace pellix
