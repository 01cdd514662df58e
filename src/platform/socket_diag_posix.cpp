#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

// One datagram from the kernel into `buffer`: its length, or nullopt on an error, a cut, silence
// past the socket's limit, or a sender that is not the kernel.
std::optional<std::size_t> receive_from_kernel(int fd, std::vector<char>& buffer) {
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
    if (got <= 0 || (header.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
    if (sender.nl_family != AF_NETLINK || sender.nl_pid != 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
}

bool send_to_kernel(int fd, const void* message, std::size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, message, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

// A netlink socket to the kernel's socket diagnostics that gives up on a silent kernel; -1 when
// there is none.
int open_diag_socket() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  // The kernel answers at once; a socket that stays silent is given up on.
  const timeval limit{2, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int family_of(const IpAddress& address) {
  return address.size == 4 ? AF_INET : AF_INET6;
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
  return send_to_kernel(fd, &message, sizeof message);
}

// Asks for the one socket whose own end is `connection.server` and whose other end is
// `connection.client`: the server's side of the connection.
bool ask_for_peer(int fd, const TcpConnection& connection, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  const IpAddress server = unmapped(connection.server.address);
  const IpAddress client = unmapped(connection.client.address);
  if (server.size != client.size) return false;
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(family_of(server));
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(connection.server.port);
  message.request.id.idiag_dport = htons(connection.client.port);
  std::memcpy(message.request.id.idiag_src, server.bytes.data(), server.size);
  std::memcpy(message.request.id.idiag_dst, client.bytes.data(), client.size);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return send_to_kernel(fd, &message, sizeof message);
}

// The IPv6-only flag among a socket's attributes, when the kernel sent it.
std::optional<bool> v6only_attribute(std::string_view attributes) {
  while (attributes.size() >= sizeof(rtattr)) {
    const auto attribute = read_struct<rtattr>(attributes);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > attributes.size()) break;
    if (attribute.rta_type == INET_DIAG_SKV6ONLY && attribute.rta_len > RTA_LENGTH(0)) {
      return attributes[RTA_LENGTH(0)] != 0;
    }
    attributes.remove_prefix(
        std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), attributes.size()));
  }
  return std::nullopt;
}

// One of the two addresses of a socket message (`idiag_src`, its own end, or `idiag_dst`).
IpAddress message_address(const inet_diag_msg& socket, const void* words) {
  IpAddress address;
  address.size = socket.idiag_family == AF_INET ? 4 : 16;
  std::memcpy(address.bytes.data(), words, address.size);
  return address;
}

// Reads the answer to one request into `uids`; false when it cannot be used.
bool read_listeners(int fd, std::uint32_t sequence, const TcpEndpoint& target,
                    std::vector<std::uint32_t>& uids) {
  std::vector<char> buffer(kDatagramBytes);
  std::size_t total = 0;
  while (true) {
    const std::optional<std::size_t> got = receive_from_kernel(fd, buffer);
    if (!got) return false;
    total += *got;
    if (total > kMaxAnswerBytes) return false;
    switch (read_listener_datagram({buffer.data(), *got}, sequence, target, uids)) {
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
                                    const TcpEndpoint& target, std::vector<std::uint32_t>& uids) {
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
        const std::string_view attributes =
            body.substr(std::min<std::size_t>(NLMSG_ALIGN(sizeof(inet_diag_msg)), body.size()));
        if (socket.idiag_state == TCP_LISTEN && ntohs(socket.id.idiag_sport) == target.port &&
            listener_takes({address, address_bytes}, v6only_attribute(attributes),
                           target.address)) {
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

std::optional<std::vector<std::uint32_t>> diag_listener_uids(const TcpEndpoint& target) {
  const OpenFile socket(open_diag_socket());
  if (socket.fd() < 0) return std::nullopt;
  std::vector<std::uint32_t> uids;
  std::uint32_t sequence = 0;
  for (const int family : {AF_INET, AF_INET6}) {
    ++sequence;
    if (!ask_for_listeners(socket.fd(), family, sequence) ||
        !read_listeners(socket.fd(), sequence, target, uids)) {
      return std::nullopt;
    }
  }
  return uids;
}

PeerLookup read_peer_datagram(std::string_view datagram, std::uint32_t sequence,
                              const TcpConnection& connection) {
  PeerLookup lookup;
  while (!datagram.empty()) {
    if (datagram.size() < sizeof(nlmsghdr)) return {};
    const auto header = read_struct<nlmsghdr>(datagram);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() ||
        header.nlmsg_seq != sequence) {
      return {};
    }
    const std::string_view body = datagram.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    switch (header.nlmsg_type) {
      case NLMSG_ERROR: {
        if (body.size() < sizeof(int)) return {};
        const int error = read_struct<int>(body);
        if (error == -ENOENT) return {true, std::nullopt};  // no such socket
        if (error != 0) return {};
        break;  // an acknowledgement
      }
      case SOCK_DIAG_BY_FAMILY: {
        if (body.size() < sizeof(inet_diag_msg)) return {};
        const auto socket = read_struct<inet_diag_msg>(body);
        if (socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6) return {};
        // The kernel may answer with the listener when the connection is gone.
        const bool same = socket.idiag_state != TCP_LISTEN &&
                          ntohs(socket.id.idiag_sport) == connection.server.port &&
                          ntohs(socket.id.idiag_dport) == connection.client.port &&
                          unmapped(message_address(socket, socket.id.idiag_src)) ==
                              unmapped(connection.server.address) &&
                          unmapped(message_address(socket, socket.id.idiag_dst)) ==
                              unmapped(connection.client.address);
        lookup.answered = true;
        if (same) lookup.socket = PeerSocket{socket.idiag_uid, socket.idiag_inode};
        break;
      }
      default:
        return {};
    }
    datagram.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
  }
  return lookup;
}

PeerLookup diag_peer_socket(const TcpConnection& connection) {
  const OpenFile socket(open_diag_socket());
  constexpr std::uint32_t kSequence = 1;
  if (socket.fd() < 0 || !ask_for_peer(socket.fd(), connection, kSequence)) return {};
  std::vector<char> buffer(kDatagramBytes);
  const std::optional<std::size_t> got = receive_from_kernel(socket.fd(), buffer);
  if (!got) return {};
  return read_peer_datagram({buffer.data(), *got}, kSequence, connection);
}

}  // namespace pellix
