// The stand-in downloads host (build/bin/pellix-update-host) as the updater of a test build
// meets it: nothing on offer while its folder has no manifest, then a signed package with its
// progress, and never a file outside its folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "update/update_world.h"
#include "update/updater.h"
#include "update_files.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using update_host::Served;

// Each case feeds a request path to what_to_serve and checks both the kind and the path relative
// to the served folder. Only "/updater/latest.json" counts as the manifest, while a bare
// "/latest.json" is served as an ordinary package name. Every refused form must give Nothing with
// an empty relative path: the root, an empty path, dot-dot (plain or percent-encoded), backslash
// segments, a nested folder and the ".tls" entry.
TEST(UpdateHostPaths, ServesTheManifestAndPlainNamesInItsFolderOnly) {
  struct Case {
    const char* path;
    Served::Kind kind;
    const char* relative;
  };
  const Case cases[] = {
      {"/updater/latest.json", Served::Kind::Manifest, "latest.json"},
      {"/pellix-desktop_2.1.6_amd64.deb", Served::Kind::Package, "pellix-desktop_2.1.6_amd64.deb"},
      {"/latest.json", Served::Kind::Package, "latest.json"},
      {"/", Served::Kind::Nothing, ""},
      {"", Served::Kind::Nothing, ""},
      {"/../secret", Served::Kind::Nothing, ""},
      {"/..", Served::Kind::Nothing, ""},
      {"/.tls/key.pem", Served::Kind::Nothing, ""},
      {"/sub/file.deb", Served::Kind::Nothing, ""},
      {"/%2e%2e/secret", Served::Kind::Nothing, ""},
      {"/a\\..\\b", Served::Kind::Nothing, ""},
  };
  for (const Case& c : cases) {
    // Labels any failure with its path, so the failing case in the loop can be told apart.
    SCOPED_TRACE(c.path);
    const Served served = update_host::what_to_serve(c.path);
    EXPECT_EQ(served.kind, c.kind);
    EXPECT_EQ(served.relative, fs::path(c.relative));
  }
}

// The host on its folder, started as the demo and the loop test start it.
class UpdateHost : public ::testing::Test {
 protected:
  // The host prints its address as the first line on stdout. SetUp reads that line, then points
  // the updater's configuration at the host and at the certificate in the host's state folder.
  void SetUp() override {
    ProcessOptions options;
    options.program = fs::path(PELLIX_BIN_DIR) / "pellix-update-host";
    // The first argument is the folder whose files are served. The second is a state folder, where
    // cert.pem is later looked up.
    options.args = {served_.string(), (dir_.path() / "state").string()};
    options.pipe_stdout = true;
    Result<Process> started = Process::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    host_ = std::move(started.value());
    std::optional<PipeReader> out = host_.take_stdout();
    ASSERT_TRUE(out.has_value());
    stdout_ = std::move(*out);
    std::string line;
    char c = 0;
    // Reads one byte at a time, stopping at the newline or at 100 bytes, so nothing past the
    // address line is taken. A failed or empty read means the host has exited.
    while (line.size() < 100) {
      Result<std::size_t> got = stdout_.read(std::span<char>(&c, 1));
      ASSERT_TRUE(got.ok() && *got == 1) << "the host ended before it named its address";
      if (c == '\n') break;
      line += c;
    }
    // rfind with position 0 matches only at the start, so this is a prefix check on the address.
    ASSERT_EQ(line.rfind("https://127.0.0.1:", 0), 0u) << line;
    address_ = line;

    config_.endpoint = "https://ignored.invalid/updater/latest.json";
    config_.public_key_base64 = testing::UpdateKeys::get().public_key_base64();
    config_.current_version = "2.1.5";
    config_.platform_key = "linux-x86_64-deb";
    config_.download_dir = dir_.path() / "cache";
    const std::string host = address_.substr(std::string("https://").size());
    const fs::path certificate = dir_.path() / "state" / "cert.pem";
    // The lambda takes the place of an environment lookup. It answers only the two test variables
    // and reports every other name as unset.
    apply_test_settings(config_, true, [&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "PELLIX_TEST_UPDATE_HOST") return host;
      if (std::string(name) == "PELLIX_TEST_UPDATE_CA") return certificate.string();
      return std::nullopt;
    });
  }

  // The result of terminate is discarded on purpose.
  void TearDown() override { (void)host_.terminate(); }

  // Publishes `bytes` as version 2.1.6, signed as script/release signs it.
  void publish(const std::string& bytes) {
    const fs::path package = served_ / "pellix-desktop_2.1.6_amd64.deb";
    testing::write_file(package, bytes);
    // The manifest lists one platform, matching config_.platform_key. Its URL points at the
    // package on this host, and its signature is made over the package file that was just written.
    nlohmann::json manifest = {
        {"version", "2.1.6"},
        {"platforms",
         {{"linux-x86_64-deb",
           {{"url", address_ + "/" + package.filename().string()},
            {"signature", testing::UpdateKeys::get().sign(
                              package, "pellix-desktop_2.1.6_linux-x86_64-deb")}}}}}};
    testing::write_file(served_ / "latest.json", manifest.dump());
  }

  testing::TempDir dir_;
  // served_ is declared after dir_, so dir_ already exists when this lambda creates the folder.
  // The folder therefore exists before SetUp hands its path to the host.
  const fs::path served_ = [this] {
    fs::create_directories(dir_.path() / "served");
    return dir_.path() / "served";
  }();
  Process host_;
  PipeReader stdout_;
  std::string address_;
  UpdaterConfig config_;
};

TEST_F(UpdateHost, OffersNothingUntilItsFolderHoldsAManifestThenASignedPackage) {
  Updater updater(config_);
  // This check runs before publish, so the served folder has no manifest yet. It must still
  // succeed, with an empty optional.
  Result<std::optional<UpdateHandleInfo>> nothing = updater.check(std::chrono::seconds(20));
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  // 700 * 1024 = 716,800 bytes, which gives the download room for progress events before it
  // finishes.
  const std::string bytes = testing::random_bytes(700 * 1024, 5);
  publish(bytes);
  Result<std::optional<UpdateHandleInfo>> offer = updater.check(std::chrono::seconds(20));
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "2.1.6");

  std::vector<DownloadEvent> events;
  Status downloaded =
      updater.download((*offer)->rid, std::chrono::seconds(30),
                       [&](const DownloadEvent& event) { events.push_back(event); });
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  // At least three events are needed: Started first, one or more Progress events, and Finished
  // last.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEventKind::Started);
  EXPECT_EQ(events.front().content_length, std::optional<std::uint64_t>(bytes.size()));
  // The chunk lengths of all Progress events must add up to the package size, so no bytes are
  // counted twice and none are lost.
  std::uint64_t received = 0;
  for (const DownloadEvent& event : events) {
    if (event.kind == DownloadEventKind::Progress) received += event.chunk_length;
  }
  EXPECT_EQ(received, bytes.size());
  EXPECT_EQ(events.back().kind, DownloadEventKind::Finished);
}

}  // namespace
}  // namespace pellix
