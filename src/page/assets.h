// The page's files, embedded in the executable and stored compressed with Brotli.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

struct EmbeddedAsset {
  std::string_view path;        // "/index.html"
  std::string_view mime_type;   // "text/html; charset=utf-8"
  std::string_view compressed;  // Brotli stream
  std::size_t size;             // bytes once decompressed
};

// The table the build generates from the page's build output.
std::span<const EmbeddedAsset> embedded_assets();

// The asset served for a request path: "/" is the entry page; a query or fragment is ignored.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);
// In the build's embedding step and the tests only (asset_compress.cpp).
Result<std::string> brotli_compress(std::string_view bytes);

// The MIME type the scheme sends for a file name.
std::string_view mime_type_for(std::string_view file_name);

// The page's content security policy, sent with every asset. The bridge needs no network, so
// the page may connect nowhere.
std::string_view content_security_policy();

}  // namespace pellix
