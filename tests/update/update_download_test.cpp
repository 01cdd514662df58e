#include "update/update_download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "support/other_user.h"
#include "update/update_world.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::LocalHttpsServer;
using testing::TempDir;

// Records the events and checks their order as they come.
struct EventLog {
  std::vector<DownloadEvent> events;
  std::uint64_t received = 0;

  DownloadProgress callback() {
    return [this](const DownloadEvent& event) {
      events.push_back(event);
      if (event.kind == DownloadEventKind::Progress) received += event.chunk_length;
    };
  }

  // Started first, Finished last (when there), only Progress between.
  void expect_well_ordered(bool finished) const {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, DownloadEventKind::Started);
    const std::size_t last = finished ? events.size() - 1 : events.size();
    if (finished) {
      EXPECT_EQ(events.back().kind, DownloadEventKind::Finished);
    }
    for (std::size_t i = 1; i < last; ++i) {
      EXPECT_EQ(events[i].kind, DownloadEventKind::Progress) << "event " << i;
      EXPECT_GT(events[i].chunk_length, 0u) << "event " << i;
    }
  }
};

class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload() : config_(testing::test_config(server_, dir_.path())) {}

  // A package file signed with the test key; answers its signature.
  std::string sign(const std::string& bytes) {
    const fs::path file = dir_ / "signed-package";
    testing::write_file(file, bytes);
    std::string signature =
        testing::UpdateKeys::get().sign(file, "pellix-desktop_2.2.0_linux-x86_64-appimage");
    fs::remove(file);
    return signature;
  }

  UpdatePackage package(const std::string& signature) {
    return {server_.url("/Pellix-2.2.0.AppImage"), signature};
  }

  LocalHttpsServer server_;
  TempDir dir_;
  UpdaterConfig config_;
};

TEST_F(UpdateDownload, DownloadsVerifiesAndReportsEveryByte) {
  const std::string bytes = testing::random_bytes(700 * 1024, 1);
  server_.on_get([&bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content(bytes, "application/octet-stream");
  });
  EventLog log;
  Result<VerifiedPackage> done =
      download_update(config_, package(sign(bytes)), "2.2.0", "7-pellix.AppImage",
                      milliseconds(20'000), log.callback());
  ASSERT_TRUE(done.ok()) << done.error();

  ASSERT_NO_FATAL_FAILURE(log.expect_well_ordered(/*finished=*/true));
  ASSERT_TRUE(log.events.front().content_length.has_value());
  EXPECT_EQ(*log.events.front().content_length, bytes.size());
  EXPECT_EQ(log.received, bytes.size());
  EXPECT_GT(log.events.size(), 3u);  // a package this size comes in several chunks
  EXPECT_EQ(done->file, config_.download_dir / "7-pellix.AppImage");
  EXPECT_EQ(testing::read_file(done->file), bytes);
  EXPECT_EQ(testing::names_in(config_.download_dir), std::vector<std::string>{"7-pellix.AppImage"});
  struct stat info {};
  ASSERT_EQ(::stat(config_.download_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdateDownload, AnswerWithoutLengthStartsWithoutOne) {
  const std::string bytes = testing::random_bytes(300 * 1024, 2);
  server_.on_get([&bytes](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [&bytes](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= bytes.size()) {
            sink.done();
            return true;
          }
          const std::size_t piece = std::min<std::size_t>(50'000, bytes.size() - offset);
          return sink.write(bytes.data() + offset, piece);
        });
  });
  EventLog log;
  Result<VerifiedPackage> done =
      download_update(config_, package(sign(bytes)), "2.2.0", "pellix.AppImage",
                      milliseconds(20'000), log.callback());
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_NO_FATAL_FAILURE(log.expect_well_ordered(/*finished=*/true));
  EXPECT_FALSE(log.events.front().content_length.has_value());
  EXPECT_EQ(log.received, bytes.size());
  EXPECT_EQ(testing::read_file(done->file), bytes);
}

TEST_F(UpdateDownload, PackageThatDoesNotVerifyIsDeleted) {
  const std::string bytes = testing::random_bytes(200 * 1024, 3);
  std::string tampered = bytes;
  tampered[tampered.size() / 2] ^= 0x01;
  server_.on_get([&tampered](const httplib::Request&, httplib::Response& response) {
    response.set_content(tampered, "application/octet-stream");
  });
  EventLog log;
  Result<VerifiedPackage> done =
      download_update(config_, package(sign(bytes)), "2.2.0", "pellix.AppImage",
                      milliseconds(20'000), log.callback());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().rfind("the downloaded update did not verify against the embedded update "
                               "key, so it was deleted: ",
                               0),
            0u)
      << done.error();
  ASSERT_NO_FATAL_FAILURE(
      log.expect_well_ordered(/*finished=*/true));  // every byte arrived before the check
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
}

TEST_F(UpdateDownload, SignatureOfAnotherKeyIsRefusedBeforeAnyRequest) {
  UpdaterConfig other = config_;
  other.public_key_base64 = testing::UpdateKeys::get().other_public_key_base64();
  const std::string bytes = "package";
  server_.on_get([&bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content(bytes, "application/octet-stream");
  });
  Result<VerifiedPackage> done = download_update(other, package(sign(bytes)), "2.2.0",
                                                 "pellix.AppImage", milliseconds(20'000), nullptr);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("did not verify"), std::string::npos) << done.error();
  EXPECT_TRUE(testing::names_in(other.download_dir).empty());

  Result<VerifiedPackage> unreadable =
      download_update(config_, package("not a signature"), "2.2.0", "pellix.AppImage",
                      milliseconds(20'000), nullptr);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().rfind("the update's signature cannot be read: ", 0), 0u)
      << unreadable.error();

  // Signed as 2.2.0 but offered as 2.3.0.
  Result<VerifiedPackage> other_version = download_update(
      config_, package(sign(bytes)), "2.3.0", "pellix.AppImage", milliseconds(20'000), nullptr);
  ASSERT_FALSE(other_version.ok());
  EXPECT_EQ(other_version.error(),
            "the update package was refused: its signature names "
            "pellix-desktop_2.2.0_linux-x86_64-appimage, but the offer is "
            "pellix-desktop_2.3.0_linux-x86_64-appimage");
  EXPECT_EQ(server_.paths().size(), 1u);  // only the first download asked the server
}

TEST_F(UpdateDownload, FailedTransfersLeaveNothingBehind) {
  const std::string bytes = testing::random_bytes(100 * 1024, 4);
  const std::string signature = sign(bytes);

  server_.on_get(
      [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  EventLog missing;
  // A signed link: its query stays out of the message.
  const UpdatePackage signed_link{package("").url + "?X-Signature=s3cr3t", signature};
  Result<VerifiedPackage> not_found = download_update(
      config_, signed_link, "2.2.0", "pellix.AppImage", milliseconds(20'000), missing.callback());
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error(), "could not download the update from " + package("").url +
                                   ": the server answered with status 404");
  EXPECT_TRUE(missing.events.empty());

  // Half the package, then nothing until the time limit.
  server_.on_get([this, &bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        bytes.size(), "application/octet-stream",
        [this, &bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(bytes.data(), bytes.size() / 2);
          server_.wait_for_release();
          return false;
        });
  });
  EventLog slow;
  Result<VerifiedPackage> timed_out = download_update(
      config_, package(signature), "2.2.0", "pellix.AppImage", milliseconds(500), slow.callback());
  server_.release();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(
      timed_out.error().rfind(
          "could not download the update from " + package("").url + ": Timeout was reached", 0),
      0u)
      << timed_out.error();
  ASSERT_NO_FATAL_FAILURE(slow.expect_well_ordered(/*finished=*/false));
  EXPECT_EQ(slow.events.front().content_length, std::optional<std::uint64_t>(bytes.size()));
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
}

// A disk without room for the update: the user learns how large it is and how much room there is.
TEST_F(UpdateDownload, AWriteThatFailsSaysHowLargeTheUpdateIs) {
  const std::string bytes = testing::random_bytes(300 * 1024, 5);
  const std::string signature = sign(bytes);
  server_.on_get([&bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content(bytes, "application/octet-stream");
  });
  std::string why;
  const std::optional<std::string> outcome = testing::run_in_child(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        EventLog events;
        Result<VerifiedPackage> got =
            download_update(config_, package(signature), "2.2.0", "pellix.AppImage",
                            milliseconds(20'000), events.callback());
        return got.ok() ? std::string("downloaded") : got.error();
      },
      &why);
  ASSERT_TRUE(outcome.has_value()) << why;
  const std::string start = "cannot write the update to " +
                            (config_.download_dir / "pellix.AppImage.part").string() +
                            ": File too large (the update is 308 KB; ";
  EXPECT_EQ(outcome->rfind(start, 0), 0u) << *outcome;
  EXPECT_TRUE(outcome->ends_with(" is free there)")) << *outcome;
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
}

TEST_F(UpdateDownload, CancelStopsAtTheNextChunk) {
  const std::string bytes = testing::random_bytes(400 * 1024, 5);
  server_.on_get([&bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content(bytes, "application/octet-stream");
  });
  std::atomic<bool> cancel{false};
  EventLog log;
  DownloadProgress record = log.callback();
  Result<VerifiedPackage> done = download_update(
      config_, package(sign(bytes)), "2.2.0", "pellix.AppImage", milliseconds(20'000),
      [&](const DownloadEvent& event) {
        record(event);
        if (event.kind == DownloadEventKind::Progress) cancel = true;
      },
      &cancel);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "the download of the update was cancelled");
  ASSERT_NO_FATAL_FAILURE(log.expect_well_ordered(/*finished=*/false));
  EXPECT_EQ(log.events.size(), 2u);  // Started and the one chunk before the cancel
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
}

TEST(UpdateDownloadEvents, AsThePageReceivesThem) {
  const std::pair<DownloadEvent, const char*> cases[] = {
      {{DownloadEventKind::Started, 1234, 0},
       R"({"event":"Started","data":{"contentLength":1234}})"},
      {{DownloadEventKind::Started, std::nullopt, 0}, R"({"event":"Started","data":{}})"},
      {{DownloadEventKind::Progress, std::nullopt, 16384},
       R"({"event":"Progress","data":{"chunkLength":16384}})"},
      {{DownloadEventKind::Finished, std::nullopt, 0}, R"({"event":"Finished","data":null})"},
  };
  for (const auto& [event, json] : cases) EXPECT_EQ(download_event_json(event), json);
}

TEST(SignedPackageName, TheTrustedCommentMustNameExactlyTheOfferedPackage) {
  EXPECT_EQ(signed_package_name("2.2.0-rc.1", "linux-x86_64-deb"),
            "pellix-desktop_2.2.0-rc.1_linux-x86_64-deb");
  // The platform key, not the installer's file name ("Pellix_2.2.0_x64-setup.exe").
  EXPECT_EQ(signed_package_name("2.2.0", "windows-x86_64"), "pellix-desktop_2.2.0_windows-x86_64");
  const std::string expected = "pellix-desktop_2.2.0_linux-x86_64-deb";
  const std::string refusal = "the update package was refused: its signature ";
  const std::string none =
      refusal + "names no package (its trusted comment lacks \"file:" + expected + "\")";
  const std::pair<std::string, std::string> cases[] = {
      {"timestamp:1764579600\tfile:pellix-desktop_2.2.0_linux-x86_64-deb", ""},
      // What minisign writes by itself for a file of that name.
      {"timestamp:1764579600\tfile:pellix-desktop_2.2.0_linux-x86_64-deb\thashed", ""},
      {"file:pellix-desktop_2.2.0_linux-x86_64-deb released by hand", ""},
      {"timestamp:1764579600\tfile:pellix-desktop_2.1.0_linux-x86_64-deb",
       refusal + "names pellix-desktop_2.1.0_linux-x86_64-deb, but the offer is " + expected},
      {"file:pellix-desktop_2.2.0_linux-x86_64-deb.deb",
       refusal + "names pellix-desktop_2.2.0_linux-x86_64-deb.deb, but the offer is " + expected},
      {"file:pellix-desktop_2.2.0_linux-x86_64-de",
       refusal + "names pellix-desktop_2.2.0_linux-x86_64-de, but the offer is " + expected},
      {"file:pellix-desktop_2.2.0_linux-x86_64-deb file:pellix-desktop_2.1.0_linux-x86_64-deb",
       refusal + "names more than one package"},
      {"file:pellix-desktop_2.2.0_linux-x86_64-deb\tfile:pellix-desktop_2.2.0_linux-x86_64-deb",
       refusal + "names more than one package"},
      {"release file:\x01" + std::string(200, 'x'),
       refusal + "names ?" + std::string(99, 'x') + "..., but the offer is " + expected},
      {"timestamp:1764579600\txfile:pellix-desktop_2.2.0_linux-x86_64-deb", none},
      {"timestamp:1764579600\tFile:pellix-desktop_2.2.0_linux-x86_64-deb", none},
      {"pellix-desktop_2.2.0_linux-x86_64-deb", none},
      {"", none},
  };
  for (const auto& [comment, error] : cases) {
    Status named = check_signed_package_name(comment, expected);
    if (error.empty()) {
      EXPECT_TRUE(named.ok()) << comment << ": " << named.error();
    } else {
      ASSERT_FALSE(named.ok()) << comment;
      EXPECT_EQ(named.error(), error) << comment;
    }
  }
}

TEST(UpdateDownloadEvents, PackageNamesCarryTheInstallersExtension) {
  struct Case {
    const char* key;
    const char* version;
    const char* file_name;
  };
  const Case cases[] = {
      {"linux-x86_64-appimage", "2.2.0", "pellix-2.2.0.AppImage"},
      {"linux-x86_64-deb", "2.2.0-rc.1", "pellix-2.2.0-rc.1.deb"},
      {"linux-x86_64-rpm", "2.2.0", "pellix-2.2.0.rpm"},
      {"linux-x86_64-deb", "../../2.2.0", "pellix-.._.._2.2.0.deb"},
      // The Windows installer keeps the name it is published under; Windows runs only .exe files.
      {"windows-x86_64", "2.2.0", "Pellix_2.2.0_x64-setup.exe"},
      {"windows-x86_64", "2.2.0-rc.1+build.5", "Pellix_2.2.0-rc.1+build.5_x64-setup.exe"},
      {"windows-aarch64", "2.2.0", "Pellix_2.2.0_arm64-setup.exe"},
      {"windows-x86_64", "..\\..\\2.2.0", "Pellix_.._.._2.2.0_x64-setup.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_file_name(c.key, c.version), c.file_name) << c.key << " " << c.version;
  }
}

}  // namespace
}  // namespace pellix
