#include <algorithm>

#include "update/minisign.h"

namespace pellix {

// Update signatures are checked with libsodium, which has no Windows build here yet; until it
// has one, this build refuses every key, signature and package, so no update is ever installed
// unchecked.
namespace {

constexpr const char* kUnsupported =
    "update signatures cannot be checked in this Windows build (unsupported)";

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view) {
  return fail(kUnsupported);
}

Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view) {
  return fail(kUnsupported);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view) {
  return fail(kUnsupported);
}

Status verify_minisign_bytes(const MinisignPublicKey&, const MinisignSignature&, std::string_view) {
  return fail(kUnsupported);
}

Status verify_minisign_file(const MinisignPublicKey&, const MinisignSignature&,
                            const std::filesystem::path&,
                            const std::function<void(std::string_view)>&) {
  return fail(kUnsupported);
}

}  // namespace pellix
