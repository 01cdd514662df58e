#include "platform/listen_owner.h"

namespace pellix {

// Windows names a listening socket's owning process (GetExtendedTcpTable) rather than its
// account; until that process's account is compared with ours, no owner is known, and the
// local collector is not sent its token.
ListenerOwner loopback_listener_owner(std::uint16_t) {
  return ListenerOwner::Unknown;
}

}  // namespace pellix
