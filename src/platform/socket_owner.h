// Which account a TCP connection to this machine reaches. Any account may listen on a free
// loopback port, so before a secret meant for this user's own local server goes out on a
// connection, the owner of the socket at that connection's far end is looked up.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
struct IpAddress {
  std::uint8_t size = 0;
  std::array<std::uint8_t, 16> bytes{};

  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
  bool operator==(const IpAddress&) const = default;
};

// 4 or 16 bytes; nullopt for any other length.
std::optional<IpAddress> ip_address(std::span<const std::uint8_t> bytes);

// "::ffff:a.b.c.d" as the IPv4 address it is; any other address unchanged.
IpAddress unmapped(const IpAddress& address);

struct TcpEndpoint {
  IpAddress address;
  std::uint16_t port = 0;
};

// "127.0.0.1:8080", "[::1]:8080".
std::string endpoint_text(const TcpEndpoint& endpoint);

// A connection this process made: `client` is its own end.
struct TcpConnection {
  TcpEndpoint client;
  TcpEndpoint server;
};

enum class SocketOwner {
  ThisUser,
  OtherUser,
  Unknown,  // the connection is gone, or the system would not tell; treat as another account's
};

// Asks the system afresh who owns the socket at the far end of `connection`, a connection to an
// address of this machine.
SocketOwner connection_peer_owner(const TcpConnection& connection);

// Whether a socket listening on `listener` (4 or 16 bytes) takes connections to `target`. An
// IPv6 socket bound to "::" takes IPv4 too unless it is IPv6-only; `v6only` is absent where the
// system does not say, and such a socket is counted as taking IPv4.
bool listener_takes(std::span<const std::uint8_t> listener, std::optional<bool> v6only,
                    const IpAddress& target);

// The server's end of a connection as the system lists it. Until the server accepts the
// connection the socket has no inode, and its owner is not yet the accepting account's (older
// kernels say root, newer ones the listener's).
struct PeerSocket {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

// The far end's owner, from the owners of the listeners that take the connection, looked up
// first, and then the far end itself (absent: gone). An accepted far end belongs to whoever
// accepted it; one still waiting to be accepted sits in a listener that was there when the
// listeners were looked up, so it is this user's only when every such listener is.
SocketOwner peer_owner_of(const std::optional<PeerSocket>& peer,
                          const std::vector<std::uint32_t>& listener_uids, std::uint32_t me);

// One row of Linux's socket tables (/proc/net/tcp, /proc/net/tcp6).
struct TableSocket {
  TcpEndpoint local;
  TcpEndpoint remote;
  unsigned state = 0;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

inline constexpr unsigned kTcpListenState = 0x0A;

// The rows of one table. The kernel writes each 32-bit word of an address in the machine's byte
// order, `order`. Absent when a line cannot be read, so a changed format never passes for "no
// sockets".
std::optional<std::vector<TableSocket>> read_socket_table(std::string_view table,
                                                          std::endian order = std::endian::native);

// The owners of the listening rows that take connections to `target` (the table does not say
// which IPv6 sockets are IPv6-only).
std::vector<std::uint32_t> table_listener_uids(const std::vector<TableSocket>& rows,
                                               const TcpEndpoint& target);

// The row of the far end of `connection`.
std::optional<PeerSocket> table_peer(const std::vector<TableSocket>& rows,
                                     const TcpConnection& connection);

}  // namespace pellix
