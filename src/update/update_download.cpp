#include "update/update_download.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "api/https_get.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "state/host_env.h"
#include "update/minisign.h"
#include "update/sha256.h"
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

// The key, and the signature once it names the package offered as `version` for this machine.
// The name is only trusted once the global signature verified, which every check of the package
// does; refusing a wrong one earlier only saves the download.
Result<Verifier> read_key_and_signature(const UpdaterConfig& config, const std::string& signature,
                                        std::string_view version) {
  Result<MinisignPublicKey> key = parse_minisign_public_key_base64(config.public_key_base64);
  if (!key) return fail("the embedded update key is not valid: " + clause(key.error()));
  Result<MinisignSignature> parsed = parse_minisign_signature(signature);
  if (!parsed) return fail("the update's signature cannot be read: " + clause(parsed.error()));
  if (Status named = check_signed_package_name(parsed->trusted_comment,
                                               signed_package_name(version, config.platform_key));
      !named) {
    return fail(named.error());
  }
  return Verifier{*key, *parsed};
}

// A word of a trusted comment fit for a message: printable ASCII, at most 100 characters.
std::string printable(std::string_view word) {
  constexpr std::size_t kLimit = 100;
  std::string out;
  for (char c : word.substr(0, kLimit)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (word.size() > kLimit) out += "...";
  return out;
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

// Bytes as the page counts them: KB below a megabyte, else MB with one decimal.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1'000'000) return std::to_string((bytes + 999) / 1000) + " KB";
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// How much room the update needs beside how much the folder has, when the size is known.
std::string room_text(std::optional<std::uint64_t> length, const fs::path& folder) {
  if (!length) return "";
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  return " (the update is " + size_text(*length) +
         (error ? std::string() : "; " + size_text(space.available) + " is free there") + ")";
}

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
  constexpr std::string_view kWindows = "windows-";
  if (platform_key.starts_with(kWindows)) {
    // The installer's own name, by the processor names Windows uses.
    const std::string_view arch = platform_key.substr(kWindows.size());
    const std::string windows_arch = arch == "x86_64"    ? "x64"
                                     : arch == "aarch64" ? "arm64"
                                                         : sanitize_version(arch);
    return "Pellix_" + sanitize_version(version) + "_" + windows_arch + "-setup.exe";
  }
  std::string name = "pellix-" + sanitize_version(version);
  if (platform_key.ends_with("-appimage")) return name + ".AppImage";
  if (platform_key.ends_with("-deb")) return name + ".deb";
  if (platform_key.ends_with("-rpm")) return name + ".rpm";
  return name;
}

std::string signed_package_name(std::string_view version, std::string_view platform_key) {
  return "pellix-desktop_" + std::string(version) + "_" + std::string(platform_key);
}

Status check_signed_package_name(std::string_view trusted_comment, std::string_view expected) {
  constexpr std::string_view kField = "file:";
  const std::string refusal = "the update package was refused: its signature ";
  std::optional<std::string_view> named;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const std::size_t end =
        std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
    const std::string_view word = trusted_comment.substr(at, end - at);
    at = end + 1;
    if (!word.starts_with(kField)) continue;
    if (named) return fail(refusal + "names more than one package");
    named = word.substr(kField.size());
  }
  if (!named) {
    return fail(refusal + "names no package (its trusted comment lacks \"" + std::string(kField) +
                std::string(expected) + "\")");
  }
  if (*named != expected) {
    return fail(refusal + "names " + printable(*named) + ", but the offer is " +
                std::string(expected));
  }
  return ok_status();
}

Result<std::string> verify_package_file(const UpdaterConfig& config, const VerifiedPackage& package,
                                        const fs::path& file) {
  Result<Verifier> verifier = read_key_and_signature(config, package.signature, package.version);
  if (!verifier) return fail(verifier.error());
  Sha256 sha256;
  Status verified = verify_minisign_file(verifier->key, verifier->signature, file,
                                         [&](std::string_view bytes) { sha256.add(bytes); });
  if (!verified) {
    return fail(display_path(file) +
                " did not verify against the embedded update key: " + clause(verified.error()));
  }
  return sha256.hex();
}

Result<VerifiedPackage> download_update(const UpdaterConfig& config, const UpdatePackage& package,
                                        std::string_view version, std::string_view file_name,
                                        std::chrono::milliseconds timeout,
                                        const DownloadProgress& progress,
                                        const std::atomic<bool>* cancel) {
  // A signature that cannot be read would refuse any package, so nothing is downloaded.
  Result<Verifier> verifier = read_key_and_signature(config, package.signature, version);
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
  std::optional<std::uint64_t> expected;
  HttpsGetSink sink;
  sink.started = [&](std::optional<std::uint64_t> length) {
    expected = length;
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
    return fail("cannot write the update to " + display_path(partial.path) + ": " + write_error +
                room_text(expected, config.download_dir));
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
  return VerifiedPackage{destination, package.signature, std::string(version)};
}

}  // namespace pellix
