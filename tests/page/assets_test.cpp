/*
 * Tests the embedded-asset helpers: Brotli compression round trips, how damaged or mis-sized
 * assets are reported, lookup of request paths in an asset table, and the MIME types and content
 * security policy that go with served files.
 */
#include "page/assets.h"

#include <gtest/gtest.h>

#include <array>

namespace pellix {
namespace {

TEST(EmbeddedAssets, BrotliRoundTripKeepsEveryByte) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 256);
  // The empty string, a short text and 70000 bytes that are not text must each come back
  // unchanged.
  for (const std::string& original : {std::string(), std::string("<!doctype html>"), binary}) {
    Result<std::string> compressed = brotli_compress(original);
    ASSERT_TRUE(compressed.ok());
    // The last field is the size the asset claims to have once decompressed; here it is the true
    // size.
    EmbeddedAsset asset{"/x", "text/plain", *compressed, original.size()};
    Result<std::string> back = decompress_asset(asset);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, original);
  }
}

TEST(EmbeddedAssets, DamageIsReportedNotServed) {
  Result<std::string> compressed = brotli_compress(std::string(1000, 'a'));
  ASSERT_TRUE(compressed.ok());
  // Half a compressed stream must fail with the asset's path in the message rather than yield
  // partial bytes.
  std::string cut = compressed->substr(0, compressed->size() / 2);
  EmbeddedAsset truncated{"/app.js", "text/javascript", cut, 1000};
  EXPECT_EQ(decompress_asset(truncated).error(), "the embedded file /app.js is damaged");
  // A complete stream whose claimed size is one byte short also fails, so the output length is
  // checked against that field.
  EmbeddedAsset wrong_size{"/app.js", "text/javascript", *compressed, 999};
  EXPECT_FALSE(decompress_asset(wrong_size).ok());
}

TEST(EmbeddedAssets, LookupByPath) {
  const std::array<EmbeddedAsset, 2> table{
      {{"/index.html", "text/html", "", 0}, {"/assets/app.js", "text/javascript", "", 0}}};
  // "/" and "" both mean /index.html, a query or fragment is dropped before matching, case
  // matters, and ".." is not resolved.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html?x=1", "/index.html"},
      {"/assets/app.js#top", "/assets/app.js"},
      {"/assets/missing.js", nullptr},
      {"/ASSETS/app.js", nullptr},
      {"/assets/../index.html", nullptr},
  };
  for (const auto& [path, found] : cases) {
    const EmbeddedAsset* asset = find_asset(table, path);
    if (found == nullptr) {
      EXPECT_EQ(asset, nullptr) << path;
    } else {
      ASSERT_NE(asset, nullptr) << path;
      EXPECT_EQ(asset->path, found) << path;
    }
  }
}

TEST(EmbeddedAssets, MimeTypesAndPolicy) {
  EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/fonts/geist.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/lockup-dark.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/README"), "application/octet-stream");
  const std::string_view policy = content_security_policy();
  EXPECT_NE(policy.find("default-src 'self'"), std::string_view::npos);
  EXPECT_NE(policy.find("connect-src 'none'"), std::string_view::npos);
  EXPECT_NE(policy.find("img-src 'self' data:"), std::string_view::npos);
  // No frame or worker may load: the bridge belongs to the top frame alone.
  for (const char* directive : {"frame-src 'none'", "child-src 'none'", "worker-src 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string_view::npos) << directive;
  }
}

}  // namespace
}  // namespace pellix
