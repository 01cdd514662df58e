#include "update/update_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/update_world.h"

namespace pellix {
namespace {

using std::chrono::milliseconds;
using testing::LocalHttpsServer;
using testing::TempDir;

std::string manifest(const std::string& version) {
  nlohmann::json m = {
      {"version", version},
      {"notes", "Faster start-up."},
      {"pub_date", "2026-03-01T10:00:00Z"},
      {"platforms",
       {{"linux-x86_64-appimage",
         {{"url", "https://downloads.pellix.dev/Pellix.AppImage"}, {"signature", "sig-a"}}},
        {"linux-x86_64-deb",
         {{"url", "https://downloads.pellix.dev/pellix.deb"}, {"signature", "sig-d"}}}}}};
  return m.dump();
}

void serve(LocalHttpsServer& server, int status, const std::string& body) {
  server.on_get([status, body](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  });
}

TEST(UpdateCheck, OffersANewerVersionWithThePackageForThisPlatform) {
  LocalHttpsServer server;
  TempDir dir;
  serve(server, 200, manifest("2.2.0"));
  UpdaterConfig config = testing::test_config(server, dir.path(), "linux-x86_64-deb");

  Result<std::optional<UpdateOffer>> offer = check_for_update(config, milliseconds(10'000));
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  const UpdateOffer& found = **offer;
  EXPECT_EQ(found.version, "2.2.0");
  EXPECT_EQ(found.current_version, "2.1.5");
  EXPECT_EQ(found.notes, "Faster start-up.");
  EXPECT_EQ(found.pub_date, "2026-03-01T10:00:00Z");
  EXPECT_EQ(found.package.url, "https://downloads.pellix.dev/pellix.deb");
  EXPECT_EQ(found.package.signature, "sig-d");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/updater/latest.json"});
}

TEST(UpdateCheck, OnlyAStrictlyNewerVersionIsOffered) {
  LocalHttpsServer server;
  TempDir dir;
  const UpdaterConfig config = testing::test_config(server, dir.path());
  const std::pair<const char*, bool> cases[] = {
      {"2.1.5", false},         {"2.1.4", false},     {"1.99.99", false}, {"2.1.5-rc.1", false},
      {"2.1.5+build.7", false}, {"2.1.6-rc.1", true}, {"2.1.10", true},   {"3.0.0", true},
  };
  for (const auto& [version, offered] : cases) {
    serve(server, 200, manifest(version));
    Result<std::optional<UpdateOffer>> offer = check_for_update(config, milliseconds(10'000));
    ASSERT_TRUE(offer.ok()) << version << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), offered) << version;
  }
}

TEST(UpdateCheck, FailuresAreOneSentenceNamingTheManifest) {
  LocalHttpsServer server;
  TempDir dir;
  UpdaterConfig config = testing::test_config(server, dir.path(), "linux-x86_64-rpm");
  const std::string url = config.endpoint;
  const std::pair<std::pair<int, std::string>, std::string> cases[] = {
      {{404, "not here"},
       "could not fetch the update manifest from " + url + ": the server answered with status 404"},
      {{500, ""},
       "could not fetch the update manifest from " + url + ": the server answered with status 500"},
      {{200, std::string(kMaxManifestBytes + 1, ' ')},
       "could not fetch the update manifest from " + url + ": it is larger than 1 MiB"},
      {{200, "<html>maintenance</html>"}, "could not read the update manifest from " + url + ": "},
      {{200, manifest("3.0.0")},
       "the update manifest from " + url +
           " offers version 3.0.0 but has no package for "
           "linux-x86_64-rpm"},
  };
  for (const auto& [reply, expected] : cases) {
    serve(server, reply.first, reply.second);
    Result<std::optional<UpdateOffer>> offer = check_for_update(config, milliseconds(10'000));
    ASSERT_FALSE(offer.ok()) << expected;
    EXPECT_EQ(offer.error().substr(0, expected.size()), expected);
  }
}

TEST(UpdateCheck, OlderManifestWithoutOurPackageIsNoError) {
  LocalHttpsServer server;
  TempDir dir;
  serve(server, 200, manifest("2.1.0"));
  Result<std::optional<UpdateOffer>> offer = check_for_update(
      testing::test_config(server, dir.path(), "linux-x86_64-rpm"), milliseconds(10'000));
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_FALSE(offer->has_value());
}

TEST(UpdateCheck, OnlyATrustedHttpsServerIsAsked) {
  LocalHttpsServer server;
  TempDir dir;
  serve(server, 200, manifest("9.0.0"));

  UpdaterConfig system_store = testing::test_config(server, dir.path());
  system_store.ca_file.clear();  // the test certificate is not in the system's store
  Result<std::optional<UpdateOffer>> untrusted =
      check_for_update(system_store, milliseconds(10'000));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().rfind(
                "could not fetch the update manifest from " + system_store.endpoint + ": ", 0),
            0u)
      << untrusted.error();

  UpdaterConfig plain = testing::test_config(server, dir.path());
  plain.endpoint = "http://127.0.0.1:1/updater/latest.json";
  Result<std::optional<UpdateOffer>> refused = check_for_update(plain, milliseconds(10'000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "could not fetch the update manifest from " + plain.endpoint +
                                 ": only https addresses are allowed");
  EXPECT_TRUE(server.paths().empty());
}

TEST(UpdateCheck, RedirectsAreFollowedOnlyToHttps) {
  LocalHttpsServer server;
  TempDir dir;
  UpdaterConfig config = testing::test_config(server, dir.path());
  server.on_get([&server](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/updater/latest.json") {
      response.set_redirect(server.url("/moved.json"));
    } else if (request.path == "/moved.json") {
      response.set_content(manifest("2.2.0"), "application/json");
    } else {
      response.set_redirect("http://127.0.0.1:1/latest.json");
    }
  });
  Result<std::optional<UpdateOffer>> moved = check_for_update(config, milliseconds(10'000));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(moved->has_value());

  config.endpoint = server.url("/downgrade.json");
  Result<std::optional<UpdateOffer>> downgraded = check_for_update(config, milliseconds(10'000));
  ASSERT_FALSE(downgraded.ok());
  EXPECT_EQ(downgraded.error().rfind("could not fetch the update manifest from " + config.endpoint +
                                         ": Unsupported protocol",
                                     0),
            0u)
      << downgraded.error();
}

TEST(UpdateCheck, ASlowServerRunsIntoTheTimeLimit) {
  LocalHttpsServer server;
  TempDir dir;
  server.on_get([&server](const httplib::Request&, httplib::Response& response) {
    server.wait_for_release();
    response.set_content(manifest("9.0.0"), "application/json");
  });
  const UpdaterConfig config = testing::test_config(server, dir.path());
  Result<std::optional<UpdateOffer>> offer = check_for_update(config, milliseconds(300));
  server.release();
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error().rfind("could not fetch the update manifest from " + config.endpoint +
                                    ": Timeout was reached",
                                0),
            0u)
      << offer.error();
}

}  // namespace
}  // namespace pellix
