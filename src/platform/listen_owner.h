// Whose socket takes a TCP connection to 127.0.0.1:{port}. Any account on the machine may
// listen on a free loopback port, so before a secret meant for this user's own local server is
// sent there, the listening socket's owner is looked up.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pellix {

enum class ListenerOwner {
  ThisUser,   // every socket listening there belongs to the current user
  OtherUser,  // at least one belongs to another account
  Nobody,     // nothing listens there
  Unknown,    // the system would not tell; treat as another account's
};

// Asks the system afresh on each call.
ListenerOwner loopback_listener_owner(std::uint16_t port);

// The owners (user ids) of the listening sockets in one of Linux's socket tables (the text of
// /proc/net/tcp or /proc/net/tcp6) that take connections to 127.0.0.1:{port}: those bound to
// 127.0.0.1 or 0.0.0.0, and in the IPv6 table to ::ffff:127.0.0.1, ::ffff:0.0.0.0 or ::. The
// kernel writes each 32-bit word of an address in the machine's byte order, `order`. Absent
// when a line cannot be read, so a changed format never passes for "nobody listens".
std::optional<std::vector<std::uint32_t>> loopback_listener_uids(
    std::string_view table, std::uint16_t port, std::endian order = std::endian::native);

// Whether a socket bound to `address` (4 bytes, or 16 for IPv6, in network order) takes
// connections to 127.0.0.1.
bool takes_ipv4_loopback(std::span<const std::uint8_t> address);

// ThisUser when there are owners and each is `me`; Nobody without owners.
ListenerOwner listener_owner_of(const std::vector<std::uint32_t>& uids, std::uint32_t me);

}  // namespace pellix
