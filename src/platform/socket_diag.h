// The Linux kernel's socket diagnostics (NETLINK_SOCK_DIAG): who listens where a connection
// goes, asked of the listening sockets alone, and who holds the far end of one connection, asked
// of that one socket. Reading /proc/net/tcp instead walks the kernel's whole table of
// connections, some 5 ms a read however few there are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/socket_owner.h"

namespace pellix {

enum class DiagDatagram {
  More,    // the answer goes on in the next datagram
  Done,    // the answer is complete
  Failed,  // an error, a message cut short or too short for its kind, or one of another request
};

// Reads one datagram of the kernel's answer to the dump of listening TCP sockets asked with
// `sequence`, and adds to `uids` the owners of the sockets that take connections to `target`.
DiagDatagram read_listener_datagram(std::string_view datagram, std::uint32_t sequence,
                                    const TcpEndpoint& target, std::vector<std::uint32_t>& uids);

// The owners of the TCP sockets, IPv4 and IPv6, that take connections to `target`; nullopt when
// the kernel cannot be asked or its answer cannot be read.
std::optional<std::vector<std::uint32_t>> diag_listener_uids(const TcpEndpoint& target);

// What the kernel said of one socket.
struct PeerLookup {
  bool answered = false;             // false: the kernel could not be asked, or said nothing usable
  std::optional<PeerSocket> socket;  // absent: there is no such socket
};

// Reads the kernel's answer, asked with `sequence`, to the question for the far end of
// `connection`.
PeerLookup read_peer_datagram(std::string_view datagram, std::uint32_t sequence,
                              const TcpConnection& connection);

// The socket at the far end of `connection`, asked of the kernel by its four parts.
PeerLookup diag_peer_socket(const TcpConnection& connection);

}  // namespace pellix
