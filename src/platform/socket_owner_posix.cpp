#include <unistd.h>

#include "platform/files.h"
#include "platform/socket_diag.h"
#include "platform/socket_owner.h"

namespace pellix {

namespace {

// Some 150 bytes a socket: room for hundreds of thousands of them.
constexpr std::uint64_t kMaxTableBytes = 64 * 1024 * 1024;

struct SocketTable {
  const char* path;
  bool may_be_missing;  // a kernel without IPv6 has no IPv6 table, and nothing listens there
};

constexpr SocketTable kTables[] = {{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}};

// Where the kernel's socket diagnostics cannot be asked (a sandbox without netlink), the same
// facts are in these tables, which list every socket with its owner, readable by every account.
std::optional<std::vector<TableSocket>> read_socket_tables() {
  std::vector<TableSocket> rows;
  for (const SocketTable& table : kTables) {
    FileReadFault fault = FileReadFault::None;
    Result<std::string> text = read_regular_file(table.path, kMaxTableBytes, &fault);
    if (!text) {
      if (fault == FileReadFault::NotFound && table.may_be_missing) continue;
      return std::nullopt;
    }
    std::optional<std::vector<TableSocket>> found = read_socket_table(*text);
    if (!found) return std::nullopt;
    rows.insert(rows.end(), found->begin(), found->end());
  }
  return rows;
}

}  // namespace

SocketOwner connection_peer_owner(const TcpConnection& connection) {
  const auto me = static_cast<std::uint32_t>(::geteuid());
  // The listeners first, the far end second: a far end not yet accepted then was already
  // waiting in one of those listeners (see peer_owner_of).
  std::optional<std::vector<std::uint32_t>> listeners = diag_listener_uids(connection.server);
  if (!listeners) {
    std::optional<std::vector<TableSocket>> rows = read_socket_tables();
    if (!rows) return SocketOwner::Unknown;
    listeners = table_listener_uids(*rows, connection.server);
  }
  PeerLookup peer = diag_peer_socket(connection);
  if (!peer.answered) {
    std::optional<std::vector<TableSocket>> rows = read_socket_tables();
    if (!rows) return SocketOwner::Unknown;
    peer = {true, table_peer(*rows, connection)};
  }
  return peer_owner_of(peer.socket, *listeners, me);
}

}  // namespace pellix
