#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/listen_owner.h"
#include "platform/open_file_posix.h"
#include "platform/socket_diag.h"

namespace pellix {

namespace {

// A machine with this many bytes of listening sockets is not one to trust the answer of.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;
// The kernel writes a dump in datagrams of at most 32 KiB.
constexpr std::size_t kDatagramBytes = 64 * 1024;

template <typename T>
T read_struct(std::string_view bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

bool ask_for_listeners(int fd, int family, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_LISTEN;  // the kernel then skips the connections
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof message);
}

// Reads the answer to one request into `uids`; false when it cannot be used.
bool read_listeners(int fd, std::uint32_t sequence, std::uint16_t port,
                    std::vector<std::uint32_t>& uids) {
  std::vector<char> buffer(kDatagramBytes);
  std::size_t total = 0;
  while (true) {
    sockaddr_nl sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd, &header, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (header.msg_flags & MSG_TRUNC) != 0) return false;
    if (sender.nl_family != AF_NETLINK || sender.nl_pid != 0) return false;  // only the kernel
    total += static_cast<std::size_t>(got);
    if (total > kMaxAnswerBytes) return false;
    switch (read_listener_datagram({buffer.data(), static_cast<std::size_t>(got)}, sequence, port,
                                   uids)) {
      case DiagDatagram::More:
        continue;
      case DiagDatagram::Done:
        return true;
      case DiagDatagram::Failed:
        return false;
    }
  }
}

}  // namespace

DiagDatagram read_listener_datagram(std::string_view datagram, std::uint32_t sequence,
                                    std::uint16_t port, std::vector<std::uint32_t>& uids) {
  while (!datagram.empty()) {
    if (datagram.size() < sizeof(nlmsghdr)) return DiagDatagram::Failed;
    const auto header = read_struct<nlmsghdr>(datagram);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() ||
        header.nlmsg_seq != sequence) {
      return DiagDatagram::Failed;
    }
    // The sockets changed while the kernel wrote them: some may be missing.
    if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) return DiagDatagram::Failed;
    const std::string_view body = datagram.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    switch (header.nlmsg_type) {
      case NLMSG_DONE:  // it may carry the error that ended the dump
        if (body.size() >= sizeof(int) && read_struct<int>(body) < 0) return DiagDatagram::Failed;
        return DiagDatagram::Done;
      case NLMSG_NOOP:
        break;
      case SOCK_DIAG_BY_FAMILY: {
        if (body.size() < sizeof(inet_diag_msg)) return DiagDatagram::Failed;
        const auto socket = read_struct<inet_diag_msg>(body);
        std::size_t address_bytes = 0;
        if (socket.idiag_family == AF_INET) address_bytes = 4;
        if (socket.idiag_family == AF_INET6) address_bytes = 16;
        if (address_bytes == 0) return DiagDatagram::Failed;
        const auto* address = reinterpret_cast<const std::uint8_t*>(socket.id.idiag_src);
        if (socket.idiag_state == TCP_LISTEN && ntohs(socket.id.idiag_sport) == port &&
            takes_ipv4_loopback({address, address_bytes})) {
          uids.push_back(socket.idiag_uid);
        }
        break;
      }
      default:  // NLMSG_ERROR, and anything this request does not ask for
        return DiagDatagram::Failed;
    }
    datagram.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
  }
  return DiagDatagram::More;
}

std::optional<std::vector<std::uint32_t>> diag_loopback_listener_uids(std::uint16_t port) {
  const OpenFile socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (socket.fd() < 0) return std::nullopt;
  // The kernel answers at once; a socket that stays silent is given up on.
  const timeval limit{2, 0};
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> uids;
  std::uint32_t sequence = 0;
  for (const int family : {AF_INET, AF_INET6}) {
    ++sequence;
    if (!ask_for_listeners(socket.fd(), family, sequence) ||
        !read_listeners(socket.fd(), sequence, port, uids)) {
      return std::nullopt;
    }
  }
  return uids;
}

}  // namespace pellix
