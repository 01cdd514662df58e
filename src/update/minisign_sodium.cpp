#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "update/minisign.h"

namespace pellix {

namespace {

constexpr std::size_t kMaxTextSize = 64 * 1024;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// "Ed" + key id + key.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// Algorithm + key id + signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// sodium_init() is itself safe to call again; the static keeps it to one call all the same.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Failure sodium_missing() {
  return fail(
      "the update package could not be checked because the signature library did not start.");
}

// Splits text into lines, each without its "\n" or "\r\n". A final line end is optional, and
// empty lines after the last line of content are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Standard padded base64 that decodes to exactly `size` bytes, with nothing else on the line.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, std::size_t size) {
  if (!sodium_ready()) return std::nullopt;
  if (text.size() != sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL) - 1) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes(size + 1);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, const unsigned char* from) {
  std::memcpy(out.data(), from, N);
}

Status verify_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  std::vector<unsigned char> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail(
        "the update package's trusted comment does not verify against the update key, so the "
        "signature file was altered.");
  }
  return ok_status();
}

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return sodium_missing();
  if (key.key_id != sig.key_id) {
    return fail("the update package was signed with key " + minisign_key_id_hex(sig.key_id) +
                ", not the update key " + minisign_key_id_hex(key.key_id) + ".");
  }
  return ok_status();
}

// The content check once the signed message (the content or its hash) is known.
Status verify_message(const MinisignPublicKey& key, const MinisignSignature& sig,
                      const unsigned char* message, std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
    return fail("the update package's signature does not verify against the update key.");
  }
  return verify_global(key, sig);
}

Failure unreadable(const std::filesystem::path& file, const std::string& error) {
  return fail("the update package " + display_path(file) +
              " could not be read to check it: " + error + ".");
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  if (file_text.size() > kMaxTextSize) {
    return fail("the update key is larger than 64 KiB, so it is not a minisign public key.");
  }
  const std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(
        "the update key is not a minisign public key file (an \"untrusted comment:\" line, then "
        "the key line).");
  }
  const std::optional<std::vector<unsigned char>> bytes = decode_base64(lines[1], kPublicKeyBytes);
  if (!bytes) {
    if (!sodium_ready()) return sodium_missing();
    return fail("the update key's key line is not the base64 of a minisign public key.");
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the update key is not an Ed25519 minisign public key.");
  }
  MinisignPublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_of_file) {
  if (!sodium_ready()) return sodium_missing();
  if (base64_of_file.size() > kMaxTextSize) {
    return fail(
        "the update key setting is larger than 64 KiB, so it is not a minisign public key.");
  }
  // Whitespace around the setting is a copy-and-paste leftover, not part of the key.
  const std::size_t first = base64_of_file.find_first_not_of(" \t\r\n");
  const std::size_t last = base64_of_file.find_last_not_of(" \t\r\n");
  const std::string_view trimmed = first == std::string_view::npos
                                       ? std::string_view()
                                       : base64_of_file.substr(first, last - first + 1);
  std::string text(trimmed.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (trimmed.empty() || sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()),
                                           text.size(), trimmed.data(), trimmed.size(), nullptr,
                                           &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("the update key setting is not base64 text.");
  }
  text.resize(length);
  return parse_minisign_public_key(text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  if (file_text.size() > kMaxTextSize) {
    return fail(
        "the update package's signature is larger than 64 KiB, so it is not a minisign "
        "signature.");
  }
  const std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(
        "the update package's signature is not a minisign signature file (an untrusted comment, "
        "the signature, a trusted comment and the global signature, one per line).");
  }
  const std::optional<std::vector<unsigned char>> bytes = decode_base64(lines[1], kSignatureBytes);
  if (!bytes) {
    if (!sodium_ready()) return sodium_missing();
    return fail("the update package's signature line is not the base64 of a minisign signature.");
  }
  const std::optional<std::vector<unsigned char>> global =
      decode_base64(lines[3], crypto_sign_BYTES);
  if (!global) {
    return fail(
        "the update package's global signature line is not the base64 of an Ed25519 signature.");
  }
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    return fail(
        "the update package's signature uses minisign's legacy algorithm \"Ed\" (signed with "
        "-l); only prehashed signatures (\"ED\") are accepted.");
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'D') {
    return fail("the update package's signature uses an algorithm other than Ed25519.");
  }
  MinisignSignature sig;
  copy_into(sig.key_id, bytes->data() + 2);
  copy_into(sig.signature, bytes->data() + 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(sig.global_signature, global->data());
  return sig;
}

Status verify_minisign_bytes(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::string_view data) {
  if (Status id = check_key_id(key, sig); !id) return id;
  const auto* content = reinterpret_cast<const unsigned char*>(data.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  crypto_generichash(hash.data(), hash.size(), content, data.size(), nullptr, 0);
  return verify_message(key, sig, hash.data(), hash.size());
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file,
                            const std::function<void(std::string_view)>& seen) {
  if (Status id = check_key_id(key, sig); !id) return id;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  Status read = read_file_chunks(file, [&](std::string_view chunk) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                              static_cast<unsigned long long>(chunk.size()));
    if (seen) seen(chunk);
    return ok_status();
  });
  if (!read) return unreadable(file, read.error());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  crypto_generichash_final(&state, hash.data(), hash.size());
  return verify_message(key, sig, hash.data(), hash.size());
}

}  // namespace pellix
