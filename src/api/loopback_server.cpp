#include "api/loopback_server.h"

namespace pellix {

Status require_own_server(const TcpConnection& connection, SocketOwner* seen) {
  const SocketOwner owner = connection_peer_owner(connection);
  if (seen != nullptr) *seen = owner;
  const std::string address = endpoint_text(connection.server);
  switch (owner) {
    case SocketOwner::ThisUser:
      return ok_status();
    case SocketOwner::OtherUser:
      return fail("the server at " + address +
                  " belongs to another account on this machine; nothing was sent to it");
    case SocketOwner::Unknown:
      break;
  }
  return fail("cannot tell which account the server at " + address +
              " belongs to; nothing was sent to it");
}

}  // namespace pellix
