/*
 * Maps request paths of the update host to a file to serve, names content types by file extension,
 * and makes a key and a self-signed certificate by running openssl with a time limit.
 */
#include "update_files.h"

#include <chrono>
#include <system_error>

#include "platform/env.h"
#include "platform/path_text.h"
#include "sidecar/bounded_child.h"

namespace pellix::update_host {

namespace fs = std::filesystem;

Served what_to_serve(std::string_view path) {
  if (path == "/updater/latest.json") return {Served::Kind::Manifest, "latest.json"};
  // The path must be at least "/x"; "" and "/" serve nothing.
  if (path.size() < 2 || path.front() != '/') return {};
  const std::string_view name = path.substr(1);
  // A leading dot rules out hidden names and "..", and a slash, backslash or percent rules out
  // nested or encoded names. "/pkg.deb" serves "pkg.deb", while "/a/b" and "/%2e%2e" serve
  // nothing.
  if (name.front() == '.' || name.find_first_of("/\\%") != std::string_view::npos) return {};
  return {Served::Kind::Package, std::string(name)};
}

std::string content_type_of(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".json") return "application/json";
  if (extension == ".deb") return "application/vnd.debian.binary-package";
  if (extension == ".minisig") return "text/plain";
  // Any other extension, such as ".sig", is sent as raw bytes.
  return "application/octet-stream";
}

Status make_certificate(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("cannot make " + display_path(folder) + ": " + error.message());
  // The folder holds the key, so access is limited to the owner.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  ProcessOptions options;
  options.program = "/usr/bin/openssl";
  // -nodes writes the key unencrypted so the server can load it without a pass phrase. -days 2
  // keeps the certificate short-lived.
  options.args = {"req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  (folder / "key.pem").string(),
                  "-out",
                  (folder / "cert.pem").string(),
                  "-days",
                  "2",
                  "-subj",
                  "/CN=127.0.0.1",
                  "-addext",
                  // localhost too: Wine checks a name against the DNS names alone.
                  "subjectAltName=IP:127.0.0.1,DNS:localhost"};
  // Both streams are captured so openssl's error text can be reported; the run is limited to 60
  // seconds.
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  Result<ChildOutput> made =
      wait_with_limit(std::move(options), "openssl", std::chrono::seconds(60));
  // Failing to run or finish openssl is reported apart from openssl running and exiting non-zero.
  if (!made) return fail("cannot make a certificate: " + made.error());
  if (made->code != 0) return fail("cannot make a certificate: " + made->stderr_text);
  return ok_status();
}

}  // namespace pellix::update_host
