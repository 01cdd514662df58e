// The Linux kernel's socket diagnostics (NETLINK_SOCK_DIAG): who listens where a connection to
// 127.0.0.1:{port} goes, asked of the listening sockets alone. Reading /proc/net/tcp instead
// walks the kernel's whole table of connections, some 5 ms a read however few there are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pellix {

enum class DiagDatagram {
  More,    // the answer goes on in the next datagram
  Done,    // the answer is complete
  Failed,  // an error, a message cut short or too short for its kind, or one of another request
};

// Reads one datagram of the kernel's answer to the dump of listening TCP sockets asked with
// `sequence`, and adds to `uids` the owners of the sockets that take connections to
// 127.0.0.1:{port}.
DiagDatagram read_listener_datagram(std::string_view datagram, std::uint32_t sequence,
                                    std::uint16_t port, std::vector<std::uint32_t>& uids);

// The owners of the TCP sockets, IPv4 and IPv6, that take connections to 127.0.0.1:{port};
// nullopt when the kernel cannot be asked or its answer cannot be read.
std::optional<std::vector<std::uint32_t>> diag_loopback_listener_uids(std::uint16_t port);

}  // namespace pellix
