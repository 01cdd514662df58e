// The tool's side of the service stand-in: finding it (starting it when it is down) and posting
// to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim_env.h"
#include "sim_json.h"
#include "sim_result.h"

namespace pellix::sim {

// What the service writes into service_dir/service.json once it listens.
struct ServiceFile {
  int port = 0;
  int pid = 0;
  std::string url;  // "http://127.0.0.1:{port}"
};

std::optional<ServiceFile> read_service_file(const std::filesystem::path& service_dir);

// Whether a stand-in service answers its ping at `url`.
bool service_answers(const std::string& url);

// The base address to talk to: PELLIX_API_URL when set (never started by us); else `preferred`
// (an address from config.json or a record) or the remembered service when one answers; else
// the stand-in's own service, started detached (on its remembered port when that is free).
// When the service moved, config.json's apiUrl and appUrl follow it. Fails offline
// (PELLIX_SIM_OFFLINE), and without a request for an address that is not on this machine.
Result<std::string> reach_service(const SimPaths& paths, const std::string& preferred);

struct ServiceAnswer {
  long status = 0;
  json body;  // null when the answer is not JSON
  std::string text;
};

// POSTs `body` as JSON, with the Bearer token when given.
Result<ServiceAnswer> service_post(const std::string& url, std::string_view route, const json& body,
                                   const std::optional<std::string>& token);

// The sentence for an answer outside 200 to 299: its error message when it has one.
std::string service_refusal(std::string_view what, const ServiceAnswer& answer);

}  // namespace pellix::sim
