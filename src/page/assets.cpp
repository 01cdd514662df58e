/*
 * Serves the embedded page files. It finds an asset by request path, decompresses it to its
 * recorded size, picks a content type from the file extension, and supplies the
 * content-security-policy text.
 */
#include "page/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace pellix {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  // The query and fragment are cut off, and an empty path or "/" maps to the index: "/app.js?v=2"
  // becomes "/app.js", and "/?x" becomes "/index.html". Matching is exact and case-sensitive, with
  // no percent-decoding.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::find_if(assets.begin(), assets.end(),
                         [&](const EmbeddedAsset& asset) { return asset.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer holds exactly the recorded size. The decoder fails when the output would be larger,
  // and the size check below rejects output that is shorter.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail("the embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

// The first suffix that matches wins, and the match is case-sensitive, so "A.HTML" falls through
// to application/octet-stream.
std::string_view mime_type_for(std::string_view file_name) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Entry& entry : kTypes) {
    if (file_name.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  // connect-src 'none' stops the page's scripts from opening any network connection of their own.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; img-src 'self' data:; connect-src 'none'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; frame-src 'none'; "
         "child-src 'none'; worker-src 'none'";
}

}  // namespace pellix
