// libFuzzer target: the updater's parsers take whatever the network or a build setting hands
// them. None may crash; each refusal is one sentence; what they accept keeps its promises.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void require_sentence(const pellix::Result<T>& result) {
  if (!result) require(!result.error().empty() && result.error().back() == '.');
}

bool starts_with_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "https://";
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  pellix::Result<pellix::UpdateManifest> manifest = pellix::parse_update_manifest(input);
  require_sentence(manifest);
  if (manifest) {
    require(pellix::parse_semver(manifest->version).ok());
    for (const auto& [platform, package] : manifest->platforms) {
      require(starts_with_https(package.url));
      require(!package.signature.empty());
    }
  }

  pellix::Result<pellix::MinisignSignature> sig = pellix::parse_minisign_signature(input);
  require_sentence(sig);
  if (sig) require(sig->trusted_comment.find('\n') == std::string::npos);

  pellix::Result<pellix::MinisignPublicKey> key = pellix::parse_minisign_public_key(input);
  require_sentence(key);
  pellix::Result<pellix::MinisignPublicKey> from_setting =
      pellix::parse_minisign_public_key_base64(input);
  require_sentence(from_setting);
  if (key && size <= 1024) {
    // The same file given as the base64 setting names the same key.
    pellix::Result<pellix::MinisignPublicKey> again =
        pellix::parse_minisign_public_key_base64(base64(input));
    require(again.ok() && again->key == key->key && again->key_id == key->key_id);
  }

  pellix::Result<pellix::SemVer> version = pellix::parse_semver(input);
  require_sentence(version);
  if (version) require(pellix::compare_semver(*version, *version) == 0);
  return 0;
}
