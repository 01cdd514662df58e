// pellix-update-host: a stand-in for the downloads host. It serves the manifest and the packages
// of one folder over HTTPS on 127.0.0.1, with a certificate it makes when it starts, so a test
// or demo build (PELLIX_TEST_UPDATE_HOST, PELLIX_TEST_UPDATE_CA) can check for and install
// updates on a machine without the real host.
//
//   pellix-update-host FOLDER STATE-FOLDER [PORT]
//
// FOLDER/latest.json is the manifest, served as /updater/latest.json (204 No Content while there
// is none, which offers nothing); every other file directly in FOLDER is served by its name. The
// certificate and its key are written to STATE-FOLDER (cert.pem, key.pem). The first line on stdout
// is the host's address, "https://127.0.0.1:PORT", once it answers; a line per request follows.
// PELLIX_SIM_UPDATE_CHUNK_DELAY_MS slows files down: it waits that long before each 64 KiB, so
// a test can watch a download's progress.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/env.h"
#include "update_files.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::cerr << "usage: pellix-update-host FOLDER STATE-FOLDER [PORT]\n";
  return 2;
}

void log_request(const httplib::Request& request, const httplib::Response& response) {
  std::printf("%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
  std::fflush(stdout);
}

std::chrono::milliseconds chunk_delay() {
  const std::optional<std::string> text = pellix::env_text("PELLIX_SIM_UPDATE_CHUNK_DELAY_MS");
  return std::chrono::milliseconds(text ? std::atoi(text->c_str()) : 0);
}

// Streams the file in chunks, with its length, so a client sees its download progress.
void send_file(const fs::path& file, httplib::Response& response) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  auto stream = std::make_shared<std::FILE*>(std::fopen(file.c_str(), "rbe"));
  if (error || *stream == nullptr) {
    if (*stream != nullptr) std::fclose(*stream);
    response.status = 500;
    return;
  }
  response.set_content_provider(
      static_cast<std::size_t>(size), pellix::update_host::content_type_of(file),
      [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        static const std::chrono::milliseconds delay = chunk_delay();
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        char buffer[64 * 1024];
        if (std::fseek(*stream, static_cast<long>(offset), SEEK_SET) != 0) return false;
        const std::size_t got = std::fread(buffer, 1, std::min(length, sizeof(buffer)), *stream);
        return got > 0 && sink.write(buffer, got);
      },
      [stream](bool) { std::fclose(*stream); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  const fs::path folder = fs::absolute(argv[1]);
  const fs::path state = fs::absolute(argv[2]);
  const int wanted_port = argc == 4 ? std::atoi(argv[3]) : 0;

  if (pellix::Status made = pellix::update_host::make_certificate(state); !made) {
    std::cerr << "pellix-update-host: " << made.error() << '\n';
    return 1;
  }
  httplib::SSLServer server((state / "cert.pem").c_str(), (state / "key.pem").c_str());
  if (!server.is_valid()) {
    std::cerr << "pellix-update-host: cannot use the certificate in " << state << '\n';
    return 1;
  }
  server.set_logger(log_request);
  server.Get(".*", [&folder](const httplib::Request& request, httplib::Response& response) {
    const pellix::update_host::Served served = pellix::update_host::what_to_serve(request.path);
    if (served.kind == pellix::update_host::Served::Kind::Nothing) {
      response.status = 404;
      return;
    }
    const fs::path file = folder / served.relative;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
      response.status = served.kind == pellix::update_host::Served::Kind::Manifest ? 204 : 404;
      return;
    }
    send_file(file, response);
  });

  int port = wanted_port;
  if (port > 0) {
    if (!server.bind_to_port("127.0.0.1", port)) port = -1;
  } else {
    port = server.bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) {
    std::cerr << "pellix-update-host: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::printf("https://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
