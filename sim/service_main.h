// The service stand-in: the two user-scoped routes the program posts to, the sign-in and revoke
// steps the tool needs, and a small web app page, on 127.0.0.1 only.
#pragma once

#include <filesystem>

namespace pellix::sim {

// Serves until the folder vanishes, service.json names another process, it is idle for
// PELLIX_SIM_SERVICE_IDLE_S seconds (1800 by default) or it gets SIGTERM. Answers the exit code.
int run_service(const std::filesystem::path& service_dir);

}  // namespace pellix::sim
