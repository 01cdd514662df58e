// Asks the local collector how it is, the way the state report shows it.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

namespace pellix {

inline constexpr std::chrono::milliseconds kDaemonProbeLimit{1500};

// GET http://127.0.0.1:{port}/status with the record's local token, within `limit` for the
// whole request, straight to the port (never through a proxy): the parsed body of a 2xx answer,
// else null. No request without a port and a token, nor unless the socket listening on that
// port belongs to the current user.
nlohmann::ordered_json probe_daemon(const nlohmann::json& record,
                                    std::chrono::milliseconds limit = kDaemonProbeLimit);

}  // namespace pellix
