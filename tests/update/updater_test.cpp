/*
 * Drives the updater end to end against a local HTTPS server that serves a signed manifest and its
 * package, mostly through the same JSON operations the page calls. The UpdaterWorld fixture keeps
 * the offered version, the signature and the served bytes behind a mutex, because the server
 * handler reads them on its own threads while a test changes them with offer and serve_package. A
 * handle's life runs from check, which hands out a rid, through download and verification, to
 * install and release. Install either replaces the AppImage in place or hands the package to an
 * injected installer. Refusals are checked by their exact messages.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "update/minisign.h"
#include "update/update_world.h"
#include "update/updater_operations.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using testing::LocalHttpsServer;
using testing::TempDir;

// What the page's channel would receive, in order.
class RecordingChannel : public EventChannel {
 public:
  // Each message is parsed as JSON, so the tests compare events as objects and not as text.
  // Returning true tells the sender that the channel is still open.
  bool send(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(json::parse(message));
    return true;
  }
  // Returns a copy taken under the lock, so a test can read the events while a download thread may
  // still be sending.
  std::vector<json> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> messages_;
};

// The download host: a manifest offering 2.2.0 and the package it names.
class UpdaterWorld : public ::testing::Test {
 protected:
  // The release file is signed for the AppImage package name of version 2.2.0. The updater later
  // compares the name inside the signature with what the manifest offers.
  UpdaterWorld() {
    config_ = testing::test_config(server_, dir_.path());
    testing::write_file(release_file_, package_bytes_);
    signature_ = testing::UpdateKeys::get().sign(release_file_,
                                                 "pellix-desktop_2.2.0_linux-x86_64-appimage");
    served_bytes_ = package_bytes_;
    // The handler runs on the server's threads and reads the offer at request time through the
    // locked getters. A test that changes config_.platform_key or calls offer() after construction
    // is still served the new values.
    server_.on_get([this](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/updater/latest.json") {
        json manifest = {
            {"version", offered_version()},
            {"notes", "Faster start-up."},
            {"pub_date", "2026-03-01T10:00:00Z"},
            {"platforms",
             {{config_.platform_key,
               {{"url", server_.url("/Pellix-2.2.0.AppImage")}, {"signature", signature()}}}}}};
        response.set_content(manifest.dump(), "application/json");
      } else if (request.path == "/Pellix-2.2.0.AppImage") {
        response.set_content(served_bytes(), "application/octet-stream");
      } else {
        // Any other path answers 404.
        response.status = 404;
      }
    });
    // The running AppImage starts out holding old_bytes_, so a test can tell whether an install
    // replaced it.
    fs::create_directories(apps_);
    testing::write_file(appimage_, old_bytes_);
  }

  std::string served_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_bytes_;
  }
  void serve_package(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    served_bytes_ = std::move(bytes);
  }
  std::string signature() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signature_;
  }
  std::string offered_version() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_version_;
  }
  // The manifest's version and the signature it gives the package.
  void offer(std::string version, std::string signature) {
    std::lock_guard<std::mutex> lock(mutex_);
    offered_version_ = std::move(version);
    signature_ = std::move(signature);
  }

  // Runs an operation as the page would. The ordered_json answer is parsed again as plain json so
  // that it compares equal to expected objects whatever the order of their keys.
  Result<json> call(Updater& updater, UpdaterOperation operation, const json& args,
                    std::shared_ptr<EventChannel> events = nullptr) {
    Result<nlohmann::ordered_json> answer = run_updater_operation(updater, operation, args, events);
    if (!answer) return fail(answer.error());
    return json::parse(answer->dump());
  }

  LocalHttpsServer server_;
  TempDir dir_;
  UpdaterConfig config_;
  // 600 * 1024 = 614400 random bytes. Started must report this as contentLength, and the chunk
  // lengths of the Progress events must add up to it.
  const std::string package_bytes_ = testing::random_bytes(600 * 1024, 21);
  const std::string old_bytes_ = "the running 2.1.5";
  // dir_ is declared above these paths. Members are initialised in declaration order, so dir_
  // already exists when release_file_, apps_ and appimage_ are built from it.
  const fs::path release_file_ = dir_ / "release" / "Pellix-2.2.0.AppImage";
  // Guards signature_, offered_version_ and served_bytes_, the three values that the server thread
  // reads.
  std::mutex mutex_;
  std::string signature_;
  std::string offered_version_ = "2.2.0";
  std::string served_bytes_;
  const fs::path apps_ = dir_ / "Applications";
  const fs::path appimage_ = apps_ / "Pellix.AppImage";
};

TEST_F(UpdaterWorld, CheckDownloadVerifyAndInstallAsThePageDrivesIt) {
  // With appimage set, install replaces this file in place instead of calling an installer.
  config_.appimage = appimage_;
  Updater updater(config_);

  Result<json> found = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->is_object()) << found->dump();
  // The rid is copied from the answer, because only its type is fixed and not its value. Every
  // other field must match, with the manifest's pub_date and notes reported as date and body.
  EXPECT_EQ(*found, json({{"rid", (*found)["rid"]},
                          {"version", "2.2.0"},
                          {"currentVersion", "2.1.5"},
                          {"date", "2026-03-01T10:00:00Z"},
                          {"body", "Faster start-up."}}));
  const json rid = (*found)["rid"];
  ASSERT_TRUE(rid.is_number_unsigned());

  // The onEvent name makes the operation send its download events to the given channel.
  auto channel = std::make_shared<RecordingChannel>();
  Result<json> downloaded =
      call(updater, UpdaterOperation::Download,
           {{"rid", rid}, {"timeoutMs", 60'000}, {"onEvent", "channel-1"}}, channel);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_TRUE(downloaded->is_null());
  const std::vector<json> events = channel->messages();
  // At the very least the events are Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", package_bytes_.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}, {"data", nullptr}}));
  std::uint64_t sum = 0;
  // Every event between the first and the last must be Progress.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress") << events[i].dump();
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package_bytes_.size());
  EXPECT_EQ(testing::read_file(appimage_), old_bytes_);  // nothing replaced before install

  Result<json> installed = call(updater, UpdaterOperation::Install, {{"rid", rid}});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(testing::read_file(appimage_), package_bytes_);
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());  // the download is gone

  // The handle outlives a successful install until it is released. Only after release is the same
  // rid refused.
  EXPECT_TRUE(call(updater, UpdaterOperation::Release, {{"rid", rid}}).ok());
  Result<json> again = call(updater, UpdaterOperation::Install, {{"rid", rid}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "no such update handle");
}

// Windows: the install starts an installer that waits for the program to end. The updater says
// the program must end, deletes the download, and starts no second installer.
TEST_F(UpdaterWorld, AnInstallerWaitingForTheProgramEndsEveryLaterInstall) {
  // The handler reads the platform key per request, so the manifest now offers a windows-x86_64
  // entry. The package is signed again for the windows name so that the offer and the signature
  // agree.
  config_.platform_key = "windows-x86_64";
  offer("2.2.0",
        testing::UpdateKeys::get().sign(release_file_, "pellix-desktop_2.2.0_windows-x86_64"));
  std::vector<std::string> handed;  // what the installer got: file name and bytes
  // The injected installer stands in for the platform install step. Returning ExitForInstaller
  // tells the updater that the program has to end before the installer can go on.
  Updater updater(config_, [&](const UpdaterConfig& config, const VerifiedPackage& package) {
    EXPECT_EQ(config.platform_key, "windows-x86_64");
    handed.push_back(package.file.filename().string());
    handed.push_back(testing::read_file(package.file));
    return Result<AfterInstall>(AfterInstall::ExitForInstaller);
  });
  EXPECT_FALSE(updater.must_exit_for_installer());

  Result<json> found = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
  ASSERT_TRUE(found.ok()) << found.error();
  Result<json> both = call(updater, UpdaterOperation::DownloadAndInstall,
                           {{"rid", (*found)["rid"]}, {"timeoutMs", 60'000}});
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_TRUE(both->is_null());
  // The installer gets the package under a local file name, not the name in the URL, and with
  // exactly the bytes that were served.
  EXPECT_EQ(handed, (std::vector<std::string>{"1-Pellix_2.2.0_x64-setup.exe", package_bytes_}));
  EXPECT_TRUE(updater.must_exit_for_installer());
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());  // the installer has its copy

  // A new check still succeeds and hands out a handle. Only download and download-and-install are
  // refused while the exit flag is set.
  Result<json> next = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
  ASSERT_TRUE(next.ok()) << next.error();
  for (const UpdaterOperation operation :
       {UpdaterOperation::Download, UpdaterOperation::DownloadAndInstall}) {
    Result<json> refused =
        call(updater, operation, {{"rid", (*next)["rid"]}, {"timeoutMs", 60'000}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "an installer is waiting for Pellix to end to install an update, so version 2.2.0 "
              "is not downloaded or installed now");
  }
  EXPECT_EQ(handed.size(), 2u);  // no second installer
  EXPECT_TRUE(updater.must_exit_for_installer());
}

// Two installs at once would hand two packages to the system's installer side by side.
TEST_F(UpdaterWorld, OneInstallRunsAtATime) {
  // entered tells the test that the first install has reached the installer. finished keeps that
  // install there until the second one has been tried.
  std::promise<void> entered;
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  int installs = 0;
  Updater updater(config_, [&](const UpdaterConfig&, const VerifiedPackage&) {
    // Only the first call blocks; any later call returns at once.
    if (++installs == 1) {
      entered.set_value();
      finished.wait();
    }
    return Result<AfterInstall>(AfterInstall::KeepRunning);
  });
  std::vector<json> rids;
  // Both handles are downloaded, so both installs pass the downloaded-and-verified check and meet
  // only the one-at-a-time rule.
  for (int i = 0; i < 2; ++i) {
    Result<json> found = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
    ASSERT_TRUE(found.ok()) << found.error();
    rids.push_back((*found)["rid"]);
    Result<json> downloaded =
        call(updater, UpdaterOperation::Download, {{"rid", rids.back()}, {"timeoutMs", 60'000}});
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  }
  auto first = std::async(std::launch::async, [&] {
    return call(updater, UpdaterOperation::Install, {{"rid", rids[0]}});
  });
  entered.get_future().wait();
  // Runs while the first install is blocked in the installer, so the updater sees an install in
  // progress and refuses at once instead of waiting.
  Result<json> second = call(updater, UpdaterOperation::Install, {{"rid", rids[1]}});
  // This happens only after the refusal has returned. Releasing the first install earlier could
  // let the second one run and succeed.
  finish.set_value();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(),
            "another update is being installed, so version 2.2.0 is not installed now");
  Result<json> first_done = first.get();
  EXPECT_TRUE(first_done.ok()) << first_done.error();
  // The count is still 1 because the refused call never reached the installer.
  EXPECT_EQ(installs, 1);
  // The refused one is still downloaded and installs once the first has ended.
  Result<json> again = call(updater, UpdaterOperation::Install, {{"rid", rids[1]}});
  EXPECT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(installs, 2);
}

// Elsewhere an install puts the new version in place and the program goes on.
TEST_F(UpdaterWorld, AnInstallInPlaceLetsTheProgramGoOn) {
  config_.appimage = appimage_;
  Updater updater(config_);
  Result<json> found = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
  ASSERT_TRUE(found.ok()) << found.error();
  Result<json> both = call(updater, UpdaterOperation::DownloadAndInstall,
                           {{"rid", (*found)["rid"]}, {"timeoutMs", 60'000}});
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(testing::read_file(appimage_), package_bytes_);
  // An in-place install leaves the exit flag unset.
  EXPECT_FALSE(updater.must_exit_for_installer());
}

TEST_F(UpdaterWorld, TamperedPackageIsRefusedAndNothingIsReplaced) {
  config_.appimage = appimage_;
  std::string tampered = package_bytes_;
  // Flipping one bit of one byte keeps the size the same, so only the signature check can notice
  // the change.
  tampered[4096] ^= 0x20;
  serve_package(tampered);
  Updater updater(config_);

  Result<json> found = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
  ASSERT_TRUE(found.ok()) << found.error();
  const json rid = (*found)["rid"];
  auto channel = std::make_shared<RecordingChannel>();
  Result<json> both = call(updater, UpdaterOperation::DownloadAndInstall,
                           {{"rid", rid}, {"timeoutMs", 60'000}, {"onEvent", "c"}}, channel);
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().find("did not verify"), std::string::npos) << both.error();
  EXPECT_TRUE(both.error().ends_with(". Nothing was installed.")) << both.error();
  // The download itself ran to Finished. The refusal comes after it, at verification.
  EXPECT_EQ(channel->messages().back()["event"], "Finished");
  EXPECT_EQ(testing::read_file(appimage_), old_bytes_);
  // No new or temporary file is left next to the AppImage, and the refused download is removed as
  // well.
  EXPECT_EQ(testing::names_in(apps_), std::vector<std::string>{"Pellix.AppImage"});
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());

  // After a failed verification the handle still exists but has nothing that can be installed.
  Result<json> install = call(updater, UpdaterOperation::Install, {{"rid", rid}});
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error(),
            "version 2.2.0 has not been downloaded and verified, so it cannot be installed");

  // The real package, once served, installs in one step with the same handle.
  serve_package(package_bytes_);
  // The same rid is reused: a failed verification leaves the handle usable for another download.
  Result<json> retried = call(updater, UpdaterOperation::DownloadAndInstall,
                              {{"rid", rid}, {"timeoutMs", 60'000}, {"onEvent", "c"}}, channel);
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(testing::read_file(appimage_), package_bytes_);
}

TEST_F(UpdaterWorld, PackageSignedForAnotherVersionOrPlatformIsRefused) {
  config_.appimage = appimage_;
  // Each case offers 9.9.9 and signs the same bytes with a valid key, under a different trusted
  // comment. Any refusal therefore comes from the name the comment gives, not from a broken
  // signature.
  const std::string offered = "pellix-desktop_9.9.9_linux-x86_64-appimage";
  struct Case {
    const char* what;
    std::string trusted_comment;
    std::string refusal;
  };
  const Case cases[] = {
      {"an older release offered as 9.9.9",
       "timestamp:1764579600\tfile:pellix-desktop_2.1.0_linux-x86_64-appimage",
       "the update package was refused: its signature names "
       "pellix-desktop_2.1.0_linux-x86_64-appimage, but the offer is " +
           offered},
      {"the package of another platform",
       "timestamp:1764579600\tfile:pellix-desktop_9.9.9_linux-x86_64-deb",
       "the update package was refused: its signature names pellix-desktop_9.9.9_linux-x86_64-deb, "
       "but the offer is " +
           offered},
      {"a signature that names no package", "pellix 9.9.9",
       "the update package was refused: its signature names no package (its trusted comment "
       "lacks \"file:" +
           offered + "\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer("9.9.9", testing::UpdateKeys::get().sign_with_comment(release_file_, c.trusted_comment));
    // A new Updater for each case, so no handle or download carries over from an earlier case.
    Updater updater(config_);
    Result<std::optional<UpdateHandleInfo>> found = updater.check(milliseconds(10'000));
    ASSERT_TRUE(found.ok() && found->has_value());
    // Calls the Updater directly instead of going through the page operations, with no progress
    // callback.
    Status installed = updater.download_and_install((*found)->rid, milliseconds(60'000), nullptr);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), c.refusal + ". Nothing was installed.");
    EXPECT_EQ(testing::read_file(appimage_), old_bytes_);
    EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
  }

  // Signed for exactly what is offered, the same bytes install.
  offer("9.9.9", testing::UpdateKeys::get().sign(release_file_, offered));
  Updater updater(config_);
  Result<std::optional<UpdateHandleInfo>> found = updater.check(milliseconds(10'000));
  ASSERT_TRUE(found.ok() && found->has_value());
  Status installed = updater.download_and_install((*found)->rid, milliseconds(60'000), nullptr);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(testing::read_file(appimage_), package_bytes_);
}

TEST_F(UpdaterWorld, HandlesAreNumberedAndReleasedWithTheirDownloads) {
  Updater updater(config_);
  Result<std::optional<UpdateHandleInfo>> first = updater.check(milliseconds(10'000));
  Result<std::optional<UpdateHandleInfo>> second = updater.check(milliseconds(10'000));
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first->has_value() && second->has_value());
  const std::uint32_t a = (*first)->rid;
  const std::uint32_t b = (*second)->rid;
  // Two checks of the same offer give two distinct handles.
  EXPECT_NE(a, b);

  ASSERT_TRUE(updater.download(a, milliseconds(60'000), nullptr).ok());
  ASSERT_TRUE(updater.download(b, milliseconds(60'000), nullptr).ok());
  // Each handle downloads to its own file, so two files are in the folder at the same time.
  EXPECT_EQ(testing::names_in(config_.download_dir).size(), 2u);

  ASSERT_TRUE(updater.release(a).ok());
  EXPECT_EQ(testing::names_in(config_.download_dir).size(), 1u);
  // Once a handle is released, every operation on it is refused in the same way, including a
  // second release.
  for (Status status :
       {updater.release(a), updater.install(a), updater.download(a, milliseconds(1000), nullptr)}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no such update handle");
  }
  // release_all drops the handle that is left, together with its file.
  updater.release_all();
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
  EXPECT_EQ(updater.install(b).error(), "no such update handle");
}

TEST_F(UpdaterWorld, ReleaseStopsADownloadThatIsStillRunning) {
  // The package arrives slowly, chunk by chunk, until the test ends.
  server_.on_get([this](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/updater/latest.json") {
      json manifest = {
          {"version", "2.2.0"},
          {"platforms",
           {{config_.platform_key, {{"url", server_.url("/slow")}, {"signature", signature()}}}}}};
      response.set_content(manifest.dump(), "application/json");
      return;
    }
    // Each chunk waits up to 20 ms for the server's release and ends the stream once it comes.
    // Until then the chunk writes 10 bytes, so the download never finishes on its own.
    response.set_chunked_content_provider("application/octet-stream",
                                          [this](std::size_t, httplib::DataSink& sink) {
                                            if (server_.wait_for_release(milliseconds(20)))
                                              return false;
                                            return sink.write("0123456789", 10);
                                          });
  });
  Updater updater(config_);
  Result<std::optional<UpdateHandleInfo>> found = updater.check(milliseconds(10'000));
  ASSERT_TRUE(found.ok() && found->has_value());
  const std::uint32_t rid = (*found)->rid;

  // Set only once, on the first Progress event, so that release is called while bytes are already
  // flowing.
  std::promise<void> progressing;
  std::once_flag once;
  auto download = std::async(std::launch::async, [&] {
    return updater.download(rid, milliseconds(60'000), [&](const DownloadEvent& event) {
      if (event.kind == DownloadEventKind::Progress) {
        std::call_once(once, [&] { progressing.set_value(); });
      }
    });
  });
  progressing.get_future().wait();
  // Releases the handle from the test thread while the download is still running on the other
  // thread.
  ASSERT_TRUE(updater.release(rid).ok());
  Status stopped = download.get();
  // Lets the chunk provider end its stream, which would otherwise keep writing until the server is
  // released.
  server_.release();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "the download of the update was cancelled. Nothing was installed.");
  EXPECT_TRUE(testing::names_in(config_.download_dir).empty());
}

TEST_F(UpdaterWorld, PageArgumentsAreChecked) {
  Updater updater(config_);
  // Each case pairs an operation and its arguments with the exact error expected. A rid of 1 << 40
  // = 1099511627776 is reported as an unknown handle, not as an invalid argument. A timeoutMs of 0
  // has an error of its own, separate from a value that is not a whole number.
  const std::pair<std::pair<UpdaterOperation, json>, std::string> cases[] = {
      {{UpdaterOperation::Install, json::object()},
       "invalid argument `rid` for updater.install: it is missing"},
      {{UpdaterOperation::Release, {{"rid", "1"}}},
       "invalid argument `rid` for updater.release: it is not a whole number of at least 0"},
      {{UpdaterOperation::Download, {{"rid", -1}}},
       "invalid argument `rid` for updater.download: it is not a whole number of at least 0"},
      {{UpdaterOperation::Install, {{"rid", 77}}}, "no such update handle"},
      {{UpdaterOperation::Install, {{"rid", 1ull << 40}}}, "no such update handle"},
      {{UpdaterOperation::Check, {{"timeoutMs", 0}}},
       "invalid argument `timeoutMs` for updater.check: a time-out must be above 0"},
      {{UpdaterOperation::Check, {{"timeoutMs", 2.5}}},
       "invalid argument `timeoutMs` for updater.check: it is not a whole number of at least 0"},
  };
  for (const auto& [call_args, expected] : cases) {
    Result<json> answer = call(updater, call_args.first, call_args.second);
    ASSERT_FALSE(answer.ok()) << expected;
    EXPECT_EQ(answer.error(), expected);
  }

  // Without timeoutMs, check uses its default limit and still succeeds.
  Result<json> found = call(updater, UpdaterOperation::Check, json::object());  // default limit
  ASSERT_TRUE(found.ok()) << found.error();
  Result<json> bad_channel =
      call(updater, UpdaterOperation::Download, {{"rid", (*found)["rid"]}, {"onEvent", 5}});
  ASSERT_FALSE(bad_channel.ok());
  EXPECT_EQ(bad_channel.error(),
            "invalid argument `onEvent` for updater.download: it is not an event channel");
}

TEST_F(UpdaterWorld, NoUpdateAnswersNull) {
  // With the current version equal to the offered 2.2.0, check answers null instead of a handle
  // object.
  config_.current_version = "2.2.0";
  Updater updater(config_);
  Result<json> found = call(updater, UpdaterOperation::Check, {{"timeoutMs", 10'000}});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->is_null());
}

TEST(UpdaterConfig, EmbeddedSettingsPickThePackageOfThisInstall) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  testing::write_file(dir / "Pellix.AppImage", "elf");
  // PATH points only at the test's own bin folder, so the only package tools that can be found are
  // the ones the test puts there.
  testing::ScopedEnv path("PATH", bin.string());
  // The cache home decides the download folder that is checked at the end.
  testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  // The folder this test program runs from stands in for the AppImage's mount.
  const std::optional<fs::path> exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  const std::string own_mount = exe->parent_path().string();

  struct Case {
    const char* what;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    std::string platform_key;
  };
  // The AppImage key, and the AppImage file itself, are taken only when APPIMAGE names an existing
  // file and APPDIR is the folder this program runs from. In every other case, with no dpkg on
  // PATH yet, the key falls back to rpm.
  const Case cases[] = {
      {"started from the AppImage", (dir / "Pellix.AppImage").string(), own_mount,
       linux_platform_key("appimage")},
      {"APPIMAGE inherited from another AppImage's terminal", (dir / "Pellix.AppImage").string(),
       (dir / "other-mount").string(), linux_platform_key("rpm")},
      {"APPIMAGE without APPDIR", (dir / "Pellix.AppImage").string(), std::nullopt,
       linux_platform_key("rpm")},
      {"APPIMAGE naming no file", (dir / "gone.AppImage").string(), own_mount,
       linux_platform_key("rpm")},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv appimage("APPIMAGE", c.appimage);
    testing::ScopedEnv appdir("APPDIR", c.appdir);
    const UpdaterConfig config = embedded_updater_config();
    EXPECT_EQ(config.platform_key, c.platform_key) << c.what;
    // The file an update replaces is the one the platform key stands for, and only then.
    const bool replaces = c.platform_key == linux_platform_key("appimage");
    EXPECT_EQ(config.appimage, replaces ? fs::path(*c.appimage) : fs::path()) << c.what;
  }
  testing::ScopedEnv no_appimage("APPIMAGE", std::nullopt);
  // A dpkg made executable with mode 0755 on PATH, with APPIMAGE unset, makes the key deb.
  testing::write_file(bin / "dpkg", "#!/bin/sh\n");
  fs::permissions(bin / "dpkg", fs::perms(0755));
  EXPECT_EQ(embedded_updater_config().platform_key, linux_platform_key("deb"));

  const UpdaterConfig config = embedded_updater_config();
  EXPECT_EQ(config.download_dir, dir / "cache" / "pellix" / "updates");
  EXPECT_EQ(config.current_version, "2.1.5");
  EXPECT_EQ(config.endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(config.endpoint.ends_with("/updater/latest.json"));
  EXPECT_TRUE(config.ca_file.empty());
  // The key the build embedded is one the updater can use.
  EXPECT_EQ(config.public_key_base64.size(), 152u);
  Result<MinisignPublicKey> key = parse_minisign_public_key_base64(config.public_key_base64);
  EXPECT_TRUE(key.ok()) << key.error();
}

}  // namespace
}  // namespace pellix
