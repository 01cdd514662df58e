// Minisign public keys and signatures, and checking a downloaded package against them.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, 32> key;
};

// Only the prehashed form ("ED": the signature covers the BLAKE2b-512 hash of the content) is
// read; the legacy form ("Ed", over the content itself) is refused.
struct MinisignSignature {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, 64> signature;
  // The text after "trusted comment: ", without the line end.
  std::string trusted_comment;
  // Covers signature || trusted_comment.
  std::array<unsigned char, 64> global_signature;
};

// The .pub file: an "untrusted comment: " line, then the base64 line of "Ed" + key id + key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The whole .pub file text, base64-encoded (the form the build setting embeds).
Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_of_file);

// The .minisig file: the untrusted comment line, the signature line, the trusted comment line
// and the global signature line. Line ends may be CRLF; the final one may be missing. Refuses
// every algorithm but "ED".
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks the key id, the signature over the content's hash and the global signature over the
// signature and the trusted comment.
Status verify_minisign_bytes(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::string_view data);

// The same for a file on disk, read in chunks. `seen`, when given, gets every chunk as it is read,
// so a caller can work on exactly the bytes that were checked (hash them, say).
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file,
                            const std::function<void(std::string_view)>& seen = {});

// The key id as minisign prints it: the little-endian number in upper-case hex, without
// leading zeros.
std::string minisign_key_id_hex(const std::array<unsigned char, 8>& key_id);

}  // namespace pellix
