#include <unistd.h>

#include "platform/files.h"
#include "platform/listen_owner.h"
#include "platform/socket_diag.h"

namespace pellix {

namespace {

// Some 150 bytes a socket: room for hundreds of thousands of them.
constexpr std::uint64_t kMaxTableBytes = 64 * 1024 * 1024;

struct SocketTable {
  const char* path;
  bool may_be_missing;  // a kernel without IPv6 has no IPv6 table, and nothing listens there
};

constexpr SocketTable kTables[] = {{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}};

}  // namespace

ListenerOwner loopback_listener_owner(std::uint16_t port) {
  const auto me = static_cast<std::uint32_t>(::geteuid());
  if (std::optional<std::vector<std::uint32_t>> uids = diag_loopback_listener_uids(port)) {
    return listener_owner_of(*uids, me);
  }
  // Where the kernel's socket diagnostics cannot be asked (a sandbox without netlink), the same
  // answer is in these tables, which list every socket with its owner, readable by every
  // account. Where they cannot be read either the answer is Unknown, so nothing is sent.
  std::vector<std::uint32_t> uids;
  for (const SocketTable& table : kTables) {
    FileReadFault fault = FileReadFault::None;
    Result<std::string> text = read_regular_file(table.path, kMaxTableBytes, &fault);
    if (!text) {
      if (fault == FileReadFault::NotFound && table.may_be_missing) continue;
      return ListenerOwner::Unknown;
    }
    std::optional<std::vector<std::uint32_t>> found = loopback_listener_uids(*text, port);
    if (!found) return ListenerOwner::Unknown;
    uids.insert(uids.end(), found->begin(), found->end());
  }
  return listener_owner_of(uids, me);
}

}  // namespace pellix
