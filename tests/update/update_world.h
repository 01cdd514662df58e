// The world the updater tests run in: a certificate for 127.0.0.1 and a minisign key pair made
// at test time, a local HTTPS server trusting nothing but that certificate, and signed packages.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/server_thread.h"
#include "sidecar/bounded_child.h"
#include "support/temp_dir.h"
#include "update/updater_config.h"

namespace pellix::testing {

// Runs a tool to its end; the test fails when it does not exit with 0.
inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
  ProcessOptions options;
  options.program = program;
  options.args = std::move(args);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  Result<ChildOutput> output = wait_with_limit(options, program, std::chrono::seconds(60));
  if (!output) {
    ADD_FAILURE() << output.error();
    return "";
  }
  if (output->code != 0) ADD_FAILURE() << program << " failed: " << output->stderr_text;
  return output->stdout_text;
}

// Made once per test run in a private folder that goes when the run ends.
class UpdateKeys {
 public:
  static const UpdateKeys& get() {
    static const UpdateKeys keys;
    return keys;
  }

  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  std::filesystem::path tls_key() const { return dir_ / "tls-key.pem"; }
  const std::string& public_key_base64() const { return public_key_base64_; }
  const std::string& other_public_key_base64() const { return other_public_key_base64_; }

  // The .minisig text of a prehashed signature over `file` whose trusted comment names it
  // `signed_name` as a release does, e.g. "pellix-desktop_2.2.0_linux-x86_64-deb".
  std::string sign(const std::filesystem::path& file, const std::string& signed_name) const {
    return sign_with_comment(file, "timestamp:1764579600\tfile:" + signed_name);
  }

  std::string sign_with_comment(const std::filesystem::path& file,
                                const std::string& trusted_comment) const {
    const std::filesystem::path signature = file.string() + ".minisig";
    run_tool("/usr/bin/minisign", {"-S", "-H", "-s", (dir_ / "minisign.key").string(), "-m",
                                   file.string(), "-x", signature.string(), "-t", trusted_comment});
    std::string text = read_file(signature);
    std::filesystem::remove(signature);
    return text;
  }

 private:
  UpdateKeys() {
    run_tool("/usr/bin/openssl",
             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", tls_key().string(), "-out", certificate().string(), "-days", "2", "-subj",
              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    public_key_base64_ = make_minisign_key("minisign");
    other_public_key_base64_ = make_minisign_key("other");
  }

  // Answers the base64 of the public key file, as the build setting holds it.
  std::string make_minisign_key(const std::string& name) const {
    const std::filesystem::path pub = dir_ / (name + ".pub");
    run_tool("/usr/bin/minisign",
             {"-G", "-W", "-p", pub.string(), "-s", (dir_ / (name + ".key")).string()});
    std::string base64 = run_tool("/usr/bin/openssl", {"base64", "-A", "-in", pub.string()});
    while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
    return base64;
  }

  TempDir dir_;
  std::string public_key_base64_;
  std::string other_public_key_base64_;
};

// An HTTPS server on 127.0.0.1 at a free port, on its own thread, with the test certificate.
class LocalHttpsServer {
 public:
  using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

  LocalHttpsServer()
      : server_(UpdateKeys::get().certificate().c_str(), UpdateKeys::get().tls_key().c_str()) {
    if (!server_.is_valid()) {
      ADD_FAILURE() << "the HTTPS server cannot use the test certificate";
      return;
    }
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(request.path);
        reply = reply_;
      }
      reply(request, response);
    });
    thread_.emplace(server_);
  }

  ~LocalHttpsServer() { release(); }  // lets hanging replies end before the server stops

  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  void on_get(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(thread_ ? thread_->port() : -1) + path;
  }

  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

  // For replies that hang: true once the test has ended (or a long safety limit passed).
  bool wait_for_release(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_cv_.wait_for(lock, limit, [this] { return released_; });
  }

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  httplib::SSLServer server_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::string> paths_;
  Reply reply_ = [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
  };
  std::optional<ServerThread> thread_;  // last: stops before the rest goes
};

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// A config that trusts the test certificate and the test key, downloading into `dir`.
inline UpdaterConfig test_config(const LocalHttpsServer& server, const std::filesystem::path& dir,
                                 const std::string& platform_key = "linux-x86_64-appimage") {
  UpdaterConfig config;
  config.endpoint = server.url("/updater/latest.json");
  config.public_key_base64 = UpdateKeys::get().public_key_base64();
  config.current_version = "2.1.5";
  config.platform_key = platform_key;
  config.download_dir = dir / "cache" / "pellix" / "updates";
  config.ca_file = UpdateKeys::get().certificate().string();
  return config;
}

// The files a folder holds, by name, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pellix::testing
