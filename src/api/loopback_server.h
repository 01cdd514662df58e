// The rule for every secret sent to a server on this machine (the collector's local token, the
// sign-in token for a loopback API address): any account may listen on a free loopback port, so
// the secret goes only over a connection whose far end belongs to this user, checked on that
// very connection (HttpRequest::check_loopback_server).
#pragma once

#include "base/result.h"
#include "platform/socket_owner.h"

namespace pellix {

// Passes when the socket at the far end of `connection` is this user's; else one sentence
// naming the server. `seen`, when given, receives the owner found.
Status require_own_server(const TcpConnection& connection, SocketOwner* seen = nullptr);

}  // namespace pellix
