#include "platform/socket_owner.h"

namespace pellix {

// Windows names a socket's owning process (GetExtendedTcpTable) rather than its account; until
// that process's account is compared with ours, no owner is known, and nothing meant for this
// user's own local server is sent.
SocketOwner connection_peer_owner(const TcpConnection&) {
  return SocketOwner::Unknown;
}

}  // namespace pellix
