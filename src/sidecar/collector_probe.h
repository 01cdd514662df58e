// Asks the local collector how it is, the way the state report shows it.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

namespace pellix {

inline constexpr std::chrono::milliseconds kDaemonProbeLimit{1500};

struct DaemonProbe {
  nlohmann::ordered_json status;    // the parsed body of a 2xx answer, else null
  bool port_of_other_user = false;  // the connection reached another account's socket
};

// GET http://127.0.0.1:{port}/status with the record's local token, within `limit` for the
// whole request, straight to the port (never through a proxy). No request without a port and a
// token; the token goes out only on a connection whose far end belongs to the current user.
DaemonProbe probe_daemon(const nlohmann::json& record,
                         std::chrono::milliseconds limit = kDaemonProbeLimit);

}  // namespace pellix
