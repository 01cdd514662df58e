#include "update/update_download.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "api/https_get.h"
#include "platform/env.h"
#include "state/host_env.h"
#include "update/minisign.h"
#include "update/updater_files.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// The signature checker writes whole sentences; inside ours they lose their full stop.
std::string clause(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

struct Verifier {
  MinisignPublicKey key;
  MinisignSignature signature;
};

Result<Verifier> read_key_and_signature(const UpdaterConfig& config, const std::string& signature) {
  Result<MinisignPublicKey> key = parse_minisign_public_key_base64(config.public_key_base64);
  if (!key) return fail("the embedded update key is not valid: " + clause(key.error()));
  Result<MinisignSignature> parsed = parse_minisign_signature(signature);
  if (!parsed) return fail("the update's signature cannot be read: " + clause(parsed.error()));
  return Verifier{*key, *parsed};
}

// The address without user name, password, query or fragment: download links may be signed,
// and their signatures are no one's business in a message.
std::string address_for_message(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t host_start = scheme_end + 3;
  const std::size_t path_start = std::min(url.find('/', host_start), url.size());
  const std::size_t at = url.substr(host_start, path_start - host_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + std::string(url.substr(host_start + at + 1));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Deletes the partial file unless the download got through.
struct PartialFile {
  fs::path path;
  bool keep = false;
  ~PartialFile() {
    if (!keep) remove_quietly(path);
  }
};

}  // namespace

std::string download_event_json(const DownloadEvent& event) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  switch (event.kind) {
    case DownloadEventKind::Started:
      message["event"] = "Started";
      message["data"] = nlohmann::ordered_json::object();
      if (event.content_length) message["data"]["contentLength"] = *event.content_length;
      break;
    case DownloadEventKind::Progress:
      message["event"] = "Progress";
      message["data"] = {{"chunkLength", event.chunk_length}};
      break;
    case DownloadEventKind::Finished:
      message["event"] = "Finished";
      message["data"] = nullptr;
      break;
  }
  return message.dump();
}

std::string package_file_name(std::string_view platform_key, std::string_view version) {
  std::string name = "pellix-" + sanitize_version(version);
  if (platform_key.ends_with("-appimage")) return name + ".AppImage";
  if (platform_key.ends_with("-deb")) return name + ".deb";
  if (platform_key.ends_with("-rpm")) return name + ".rpm";
  return name;
}

Status verify_package_file(const UpdaterConfig& config, const std::string& signature,
                           const fs::path& file) {
  Result<Verifier> verifier = read_key_and_signature(config, signature);
  if (!verifier) return fail(verifier.error());
  Status verified = verify_minisign_file(verifier->key, verifier->signature, file);
  if (!verified) {
    return fail(display_path(file) +
                " did not verify against the embedded update key: " + clause(verified.error()));
  }
  return ok_status();
}

Result<VerifiedPackage> download_update(const UpdaterConfig& config, const UpdatePackage& package,
                                        std::string_view file_name,
                                        std::chrono::milliseconds timeout,
                                        const DownloadProgress& progress,
                                        const std::atomic<bool>* cancel) {
  // A signature that cannot be read would refuse any package, so nothing is downloaded.
  Result<Verifier> verifier = read_key_and_signature(config, package.signature);
  if (!verifier) return fail(verifier.error());
  if (file_name.empty() || file_name.find('/') != std::string_view::npos) {
    return fail("the update package needs a plain file name");
  }
  if (Status dir = make_private_dir(config.download_dir); !dir) {
    return fail("cannot prepare the download folder " + display_path(config.download_dir) + ": " +
                dir.error());
  }
  const fs::path destination = config.download_dir / file_name;
  PartialFile partial{config.download_dir / (std::string(file_name) + ".part")};
  remove_quietly(partial.path);  // left by a download that never ended
  Result<NewFile> file = NewFile::create(partial.path);
  if (!file) {
    partial.keep = true;  // not ours
    return fail("cannot create " + display_path(partial.path) + ": " + file.error());
  }

  const auto report = [&progress](const DownloadEvent& event) {
    if (progress) progress(event);
  };
  std::string write_error;
  HttpsGetSink sink;
  sink.started = [&](std::optional<std::uint64_t> length) {
    report({DownloadEventKind::Started, length, 0});
  };
  sink.piece = [&](std::string_view piece) {
    if (cancel != nullptr && cancel->load()) return false;
    if (Status written = file.value().write(piece); !written) {
      write_error = written.error();
      return false;
    }
    report({DownloadEventKind::Progress, std::nullopt, piece.size()});
    return true;
  };
  const std::string failure =
      "could not download the update from " + address_for_message(package.url) + ": ";
  Result<HttpsGetAnswer> answer =
      https_get({package.url, timeout, kMaxPackageBytes, config.ca_file}, sink);
  if (!answer) return fail(failure + answer.error());
  if (!write_error.empty()) {
    return fail("cannot write the update to " + display_path(partial.path) + ": " + write_error);
  }
  if (answer->stopped) return fail("the download of the update was cancelled");
  if (answer->too_large) return fail(failure + "it is larger than 2 GiB");
  if (answer->status != 200) {
    return fail(failure + "the server answered with status " + std::to_string(answer->status));
  }
  if (Status finished = file.value().finish(); !finished) {
    return fail("cannot write the update to " + display_path(partial.path) + ": " +
                finished.error());
  }
  report({DownloadEventKind::Finished, std::nullopt, 0});

  Status verified = verify_minisign_file(verifier->key, verifier->signature, partial.path);
  if (!verified) {
    return fail(
        "the downloaded update did not verify against the embedded update key, so it was "
        "deleted: " +
        clause(verified.error()));
  }
  std::error_code error;
  fs::rename(partial.path, destination, error);
  if (error) {
    return fail("cannot move the update to " + display_path(destination) + ": " + error.message());
  }
  partial.keep = true;
  return VerifiedPackage{destination, package.signature};
}

}  // namespace pellix
