#include "update/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace pellix {
namespace {

constexpr const char* kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURQB40cke9ohr/zhstOH91AR9uYFz60s0I+aErjZLUFUIaz/GDPkmFiyM+UqNAqwk0Xb8/"
    "mOjH6OwUTIsUlXrHZ3Dtca49MSAI=\n"
    "trusted comment: ver 1\n"
    "ltfbhvpTwj5AF1yEmXxKTHWLJvSOx6s0lkBcMfqalPA6LVpAejxDOY9hLVMwb/xztM7BIbCb8diABSVaSgONCw==\n";

// A manifest whose first platform entry is `entry` (JSON text).
std::string manifest_with(const std::string& version, const std::string& entry) {
  return R"({"version": )" + version + R"(, "platforms": {"linux-x86_64-deb": )" + entry + "}}";
}

TEST(UpdateManifest, ParsesEveryField) {
  const std::string text = R"({
    "version": "2.2.0",
    "notes": "Faster start.\nFewer prompts.",
    "pub_date": "2026-12-01T09:00:00Z",
    "future_member": [1, 2],
    "platforms": {
      "linux-x86_64-appimage": {"url": "https://dl.pellix.dev/2.2.0/Pellix.AppImage",
                                "signature": "untrusted comment: signature from minisign secret key\nRUR...\n"},
      "darwin-aarch64": {"url": "HTTPS://dl.pellix.dev/2.2.0/Pellix.app.tar.gz", "signature": "x"}
    }
  })";
  Result<UpdateManifest> manifest = parse_update_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "2.2.0");
  EXPECT_EQ(manifest->notes, "Faster start.\nFewer prompts.");
  EXPECT_EQ(manifest->pub_date, "2026-12-01T09:00:00Z");
  ASSERT_EQ(manifest->platforms.size(), 2u);
  const UpdatePackage& appimage = manifest->platforms.at("linux-x86_64-appimage");
  EXPECT_EQ(appimage.url, "https://dl.pellix.dev/2.2.0/Pellix.AppImage");
  EXPECT_EQ(appimage.signature, "untrusted comment: signature from minisign secret key\nRUR...\n");
  EXPECT_EQ(manifest->platforms.at("darwin-aarch64").signature, "x");
}

TEST(UpdateManifest, OptionalMembersMayBeAbsentOrNull) {
  Result<UpdateManifest> manifest =
      parse_update_manifest(R"({"version": "v2.2.0-rc.1", "notes": null, "platforms": {}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "v2.2.0-rc.1");
  EXPECT_EQ(manifest->notes, "");
  EXPECT_EQ(manifest->pub_date, "");
  EXPECT_TRUE(manifest->platforms.empty());
}

TEST(UpdateManifest, RefusesBadManifestsWithASentence) {
  nlohmann::json signature = kSignature;
  const std::string good_entry =
      R"({"url": "https://dl.pellix.dev/p.deb", "signature": )" + signature.dump() + "}";
  ASSERT_TRUE(parse_update_manifest(manifest_with(R"("2.2.0")", good_entry)));

  const std::string full = manifest_with(R"("2.2.0")", good_entry);
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the message
  } cases[] = {
      {"empty", "", "not valid JSON"},
      {"truncated", full.substr(0, full.size() / 2), "not valid JSON"},
      {"trailing text", full + "x", "not valid JSON"},
      {"invalid UTF-8", R"({"version": "2.2.0", "notes": ")" + std::string("\xff") + R"("})",
       "not valid JSON"},
      {"an array", "[1]", "not a JSON object"},
      {"no version", R"({"platforms": {}})", "no \"version\" string"},
      {"numeric version", R"({"version": 2, "platforms": {}})", "no \"version\" string"},
      {"bad version", manifest_with(R"("2.2")", good_entry), "version \"2.2\" is not a semantic"},
      {"overflowing version", manifest_with(R"("99999999999999999999.0.0")", good_entry),
       "too large"},
      {"no platforms", R"({"version": "2.2.0"})", "no \"platforms\" object"},
      {"platforms an array", R"({"version": "2.2.0", "platforms": []})", "no \"platforms\" object"},
      {"notes a number", R"({"version": "2.2.0", "notes": 3, "platforms": {}})",
       "\"notes\" is not a string"},
      {"pub_date an object", R"({"version": "2.2.0", "pub_date": {}, "platforms": {}})",
       "\"pub_date\" is not a string"},
      {"entry a string", manifest_with(R"("2.2.0")", R"("https://x")"), "is not an object"},
      {"no url", manifest_with(R"("2.2.0")", R"({"signature": "s"})"), "no \"url\" string"},
      {"http url",
       manifest_with(R"("2.2.0")", R"({"url": "http://dl.pellix.dev/p", "signature": "s"})"),
       "not an https address"},
      {"file url",
       manifest_with(R"("2.2.0")", R"({"url": "file:///etc/passwd", "signature": "s"})"),
       "not an https address"},
      {"no host", manifest_with(R"("2.2.0")", R"({"url": "https:///p.deb", "signature": "s"})"),
       "not an https address"},
      {"space in url",
       manifest_with(R"("2.2.0")", R"({"url": "https://dl.pellix.dev/a b", "signature": "s"})"),
       "not an https address"},
      {"no signature", manifest_with(R"("2.2.0")", R"({"url": "https://dl.pellix.dev/p"})"),
       "no \"signature\" text"},
      {"empty signature",
       manifest_with(R"("2.2.0")", R"({"url": "https://dl.pellix.dev/p", "signature": ""})"),
       "no \"signature\" text"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
      {"huge",
       R"({"version": "2.2.0", "notes": ")" + std::string(1024 * 1024, 'a') +
           R"(", "platforms": {}})",
       "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UpdateManifest> manifest = parse_update_manifest(c.text);
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().find(c.error), std::string::npos) << manifest.error();
    EXPECT_TRUE(manifest.error().starts_with("the update manifest")) << manifest.error();
    EXPECT_EQ(manifest.error().back(), '.') << manifest.error();
  }
}

}  // namespace
}  // namespace pellix
