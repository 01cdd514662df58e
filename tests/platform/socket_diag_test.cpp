/*
 * Tests the Linux socket lookups in two ways. read_listener_datagram and read_peer_datagram are
 * fed hand-built netlink datagrams shaped like the kernel's sock_diag replies. diag_listener_uids
 * and diag_peer_socket are asked about real sockets this process opens, and the listener results
 * are checked against /proc/net/tcp and tcp6 through read_socket_table and table_listener_uids.
 * The builders nest: message wraps a body in an nlmsghdr, socket_message puts an inet_diag_msg in
 * it, and listener4 and listener6 fill in the listening case. Fake replies carry kSequence unless
 * a case asks for another.
 */
#include "platform/socket_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket_owner.h"

namespace pellix {
namespace {

using Uids = std::vector<std::uint32_t>;
using Address = std::array<std::uint8_t, 16>;

// The readers are given this same request number, so a reply with kSequence + 1 or 99 answers
// another request.
constexpr std::uint32_t kSequence = 7;
constexpr std::uint16_t kPort = 8080;

template <typename T>
std::string bytes_of(const T& value) {
  // Copies the raw bytes of the struct in host order, which is how the kernel lays them out for a
  // reader on the same machine.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// One netlink message as the kernel writes it, padded to its alignment.
std::string message(std::uint16_t type, const std::string& body, std::uint32_t sequence = kSequence,
                    std::uint16_t flags = NLM_F_MULTI) {
  nlmsghdr header{};
  // NLMSG_LENGTH adds the 16-byte header to the body. For done()'s 4-byte error, nlmsg_len is 20,
  // which is already 4-aligned, so no padding follows.
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  std::string out = bytes_of(header) + body;
  // Padding to NLMSG_ALIGN lets several messages be concatenated into one datagram with each
  // header aligned.
  out.resize(NLMSG_ALIGN(out.size()), '\0');
  return out;
}

// An attribute of a socket message, padded to its alignment.
std::string attribute(std::uint16_t type, std::uint8_t value) {
  rtattr header{};
  // RTA_LENGTH(1) is 4 + 1 = 5. RTA_ALIGN then pads the attribute to 8 bytes, while rta_len stays
  // 5.
  header.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(1));
  header.rta_type = type;
  std::string out = bytes_of(header) + static_cast<char>(value);
  out.resize(RTA_ALIGN(out.size()), '\0');
  return out;
}

std::string socket_message(int family, const Address& address, std::uint16_t port,
                           std::uint8_t state, std::uint32_t uid,
                           const std::string& attributes = "") {
  // Only the fields the readers look at are set, and the rest stay zero. idiag_src holds 16 bytes;
  // IPv4 uses the first four, with the rest zero as listener4 fills them. The port goes in network
  // order.
  inet_diag_msg socket{};
  socket.idiag_family = static_cast<std::uint8_t>(family);
  socket.idiag_state = state;
  socket.id.idiag_sport = htons(port);
  std::memcpy(socket.id.idiag_src, address.data(), address.size());
  socket.idiag_uid = uid;
  return message(SOCK_DIAG_BY_FAMILY, bytes_of(socket) + attributes);
}

std::string listener4(std::array<std::uint8_t, 4> address, std::uint32_t uid,
                      std::uint16_t port = kPort, std::uint8_t state = TCP_LISTEN) {
  Address padded{};
  std::copy(address.begin(), address.end(), padded.begin());
  return socket_message(AF_INET, padded, port, state, uid);
}

std::string listener6(const Address& address, std::uint32_t uid,
                      std::optional<bool> v6only = false) {
  // std::nullopt adds no INET_DIAG_SKV6ONLY attribute at all, while a value adds it as 1 or 0.
  return socket_message(AF_INET6, address, kPort, TCP_LISTEN, uid,
                        v6only ? attribute(INET_DIAG_SKV6ONLY, *v6only ? 1 : 0) : "");
}

std::string done(int error = 0) {
  // A nonzero error, a negative errno, marks a dump that ended in failure.
  return message(NLMSG_DONE, bytes_of(error));
}

const Address kAny6{};
const TcpEndpoint kTarget{*ip_address(std::array<std::uint8_t, 4>{127, 0, 0, 1}), kPort};
const Address kMapped127{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
const Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(ReadListenerDatagram, KeepsTheOwnersOfListenersAConnectionTo127001Reaches) {
  nlmsgerr refused{};
  refused.error = -EPERM;
  // The step is More when the datagram holds no NLMSG_DONE, Done at NLMSG_DONE, and Failed on an
  // error reply, an interrupted dump, a wrong sequence, another family, a short body or a length
  // past the datagram's end. The "another request" case strips the header with substr and rewraps
  // the body under kSequence + 1. In the trailing-"abc" case, 1000 is kept because it was gathered
  // before the three bytes failed.
  const struct {
    const char* name;
    std::string datagram;
    DiagDatagram step;
    Uids uids;
  } cases[] = {
      {"127.0.0.1", listener4({127, 0, 0, 1}, 1000), DiagDatagram::More, {1000}},
      {"0.0.0.0", listener4({0, 0, 0, 0}, 0), DiagDatagram::More, {0}},
      {"127.0.0.2 is another address", listener4({127, 0, 0, 2}, 1000), DiagDatagram::More, {}},
      {"another port", listener4({127, 0, 0, 1}, 1000, kPort + 1), DiagDatagram::More, {}},
      {"a connection, not a listener",
       listener4({127, 0, 0, 1}, 1000, kPort, TCP_ESTABLISHED),
       DiagDatagram::More,
       {}},
      {"::", listener6(kAny6, 65534), DiagDatagram::More, {65534}},
      {":: IPv6-only takes no IPv4", listener6(kAny6, 65534, true), DiagDatagram::More, {}},
      {":: that says nothing of IPv6-only",
       listener6(kAny6, 65534, std::nullopt),
       DiagDatagram::More,
       {65534}},
      {"::ffff:127.0.0.1", listener6(kMapped127, 7), DiagDatagram::More, {7}},
      {"::1 takes no IPv4", listener6(kLoopback6, 7), DiagDatagram::More, {}},
      {"every owner, then the end",
       listener4({127, 0, 0, 1}, 1000) + listener4({0, 0, 0, 0}, 33) + done(),
       DiagDatagram::Done,
       {1000, 33}},
      {"the end alone", done(), DiagDatagram::Done, {}},
      {"nothing after the end counts",
       done() + listener4({127, 0, 0, 1}, 1000),
       DiagDatagram::Done,
       {}},
      {"an empty datagram", "", DiagDatagram::More, {}},
      {"an error", message(NLMSG_ERROR, bytes_of(refused)), DiagDatagram::Failed, {}},
      {"a dump that ended in an error", done(-EINTR), DiagDatagram::Failed, {}},
      {"sockets that changed during the dump",
       message(NLMSG_DONE, bytes_of(0), kSequence, NLM_F_MULTI | NLM_F_DUMP_INTR),
       DiagDatagram::Failed,
       {}},
      {"the answer to another request",
       message(SOCK_DIAG_BY_FAMILY, listener4({127, 0, 0, 1}, 1).substr(NLMSG_HDRLEN),
               kSequence + 1),
       DiagDatagram::Failed,
       {}},
      {"a socket of another family",
       socket_message(AF_UNIX, kAny6, kPort, TCP_LISTEN, 1000),
       DiagDatagram::Failed,
       {}},
      {"a socket message too short",
       message(SOCK_DIAG_BY_FAMILY, std::string(8, '\0')),
       DiagDatagram::Failed,
       {}},
      {"a message longer than the datagram",
       listener4({127, 0, 0, 1}, 1000).substr(0, NLMSG_HDRLEN + 20),
       DiagDatagram::Failed,
       {}},
      {"a piece of a header after a message",
       listener4({127, 0, 0, 1}, 1000) + "abc",
       DiagDatagram::Failed,
       {1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uids uids;
    // Each case starts from empty uids, so the expected list is exactly what that datagram adds.
    EXPECT_EQ(read_listener_datagram(c.datagram, kSequence, kTarget, uids), c.step);
    EXPECT_EQ(uids, c.uids);
  }
}

// A socket of this process listening at a free port of `address`.
class Listener {
 public:
  // The zeroed sockaddr asks for port 0, so the kernel picks a free port, and getsockname reads it
  // back. Any failing step returns with port_ still 0, which the tests treat as a listener that
  // could not start.
  Listener(int family, const char* address, bool v6only = false)
      : fd_(::socket(family, SOCK_STREAM, 0)) {
    const int on = 1;
    // IPV6_V6ONLY has to be set before bind for it to apply to this socket.
    if (v6only && ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &in->sin_addr);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
      length = sizeof *in6;
    }
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    if (fd_ < 0 || ::bind(fd_, any, length) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, any, &length) != 0) {
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(any)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(any)->sin6_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// The same question asked of /proc/net/tcp and /proc/net/tcp6.
std::optional<Uids> table_uids(std::uint16_t port) {
  Uids uids;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::optional<std::vector<TableSocket>> rows = read_socket_table(text.str());
    if (!rows) return std::nullopt;
    const Uids found = table_listener_uids(*rows, {kTarget.address, port});
    uids.insert(uids.end(), found.begin(), found.end());
  }
  return uids;
}

TEST(DiagListenerUids, AsksTheKernelAboutRealSocketsAndAgreesWithItsTables) {
  const auto me = static_cast<std::uint32_t>(::geteuid());
  // This listener is closed at the end of its block, giving a port that was free a moment ago and
  // that the test expects nobody to listen on.
  std::uint16_t closed = 0;
  {
    Listener gone(AF_INET, "127.0.0.1");
    closed = gone.port();
  }
  Listener loopback(AF_INET, "127.0.0.1");
  Listener any6(AF_INET6, "::");
  Listener loopback6(AF_INET6, "::1");
  Listener any6_only(AF_INET6, "::", true);
  // The :: IPv6-only case differs between the two answers. The kernel's diagnostics exclude it,
  // but the tables list it, because they carry no IPv6-only flag.
  const struct {
    const char* name;
    std::uint16_t port;
    Uids uids;
    Uids table;  // the tables do not say which sockets are IPv6-only
  } cases[] = {
      {"127.0.0.1", loopback.port(), {me}, {me}},
      {"::, which takes IPv4 too", any6.port(), {me}, {me}},
      {"::1, which does not", loopback6.port(), {}, {}},
      {":: IPv6-only, which does not either", any6_only.port(), {}, {me}},
      {"a port nobody listens on", closed, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.port, 0) << "the listener could not start";
    const std::optional<Uids> asked = diag_listener_uids({kTarget.address, c.port});
    ASSERT_TRUE(asked.has_value()) << "the kernel's socket diagnostics could not be asked";
    EXPECT_EQ(*asked, c.uids);
    EXPECT_EQ(table_uids(c.port), c.table);
  }
}

// The kernel's answer to the question for one socket, as it writes it.
std::string peer_message(const TcpConnection& c, std::uint8_t state, std::uint32_t uid,
                         std::uint32_t inode, std::uint32_t sequence = kSequence) {
  inet_diag_msg socket{};
  socket.idiag_family = AF_INET;
  socket.idiag_state = state;
  socket.id.idiag_sport = htons(c.server.port);
  socket.id.idiag_dport = htons(c.client.port);
  std::memcpy(socket.id.idiag_src, c.server.address.bytes.data(), 4);
  std::memcpy(socket.id.idiag_dst, c.client.address.bytes.data(), 4);
  socket.idiag_uid = uid;
  socket.idiag_inode = inode;
  return message(SOCK_DIAG_BY_FAMILY, bytes_of(socket), sequence, 0);
}

std::string error_message(int error) {
  nlmsgerr body{};
  body.error = error;
  return message(NLMSG_ERROR, bytes_of(body), kSequence, 0);
}

TEST(ReadPeerDatagram, FindsTheFarEndOrSaysThereIsNone) {
  const TcpConnection connection{{kTarget.address, 53924}, kTarget};
  TcpConnection other_client = connection;
  other_client.client.port = 53925;
  // ENOENT counts as answered with no socket. A listener, or a socket of another client port, is
  // also answered without a match. Other errors, another sequence and a cut-short message leave
  // the question unanswered. A found socket with uid 0 and inode 0 still counts as found.
  const struct {
    const char* name;
    std::string datagram;
    bool answered;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> socket;  // uid, inode
  } cases[] = {
      {"accepted", peer_message(connection, TCP_ESTABLISHED, 1000, 77), true, {{1000, 77}}},
      {"waiting to be accepted", peer_message(connection, TCP_ESTABLISHED, 0, 0), true, {{0, 0}}},
      {"no such socket", error_message(-ENOENT), true, std::nullopt},
      {"the listener instead", peer_message(connection, TCP_LISTEN, 1000, 77), true, std::nullopt},
      {"another connection", peer_message(other_client, TCP_ESTABLISHED, 1000, 77), true,
       std::nullopt},
      {"another error", error_message(-EPERM), false, std::nullopt},
      {"the answer to another request", peer_message(connection, TCP_ESTABLISHED, 1, 2, 99), false,
       std::nullopt},
      {"cut short", peer_message(connection, TCP_ESTABLISHED, 1, 2).substr(0, 30), false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PeerLookup lookup = read_peer_datagram(c.datagram, kSequence, connection);
    EXPECT_EQ(lookup.answered, c.answered);
    ASSERT_EQ(lookup.socket.has_value(), c.socket.has_value());
    if (lookup.socket) {
      EXPECT_EQ(lookup.socket->uid, c.socket->first);
      EXPECT_EQ(lookup.socket->inode, c.socket->second);
    }
  }
}

TEST(DiagPeerSocket, FindsTheServersEndOfARealConnectionBeforeAndAfterItIsAccepted) {
  Listener server(AF_INET, "127.0.0.1");
  ASSERT_NE(server.port(), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.port());
  socklen_t length = sizeof address;
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  // getsockname reads the client's ephemeral port, which names the connection.
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const TcpConnection connection{{kTarget.address, ntohs(address.sin_port)},
                                 {kTarget.address, server.port()}};

  // Before accept, the kernel already has the server's end of the connection, with inode 0.
  const PeerLookup waiting = diag_peer_socket(connection);
  ASSERT_TRUE(waiting.answered);
  ASSERT_TRUE(waiting.socket.has_value());
  EXPECT_EQ(waiting.socket->inode, 0u) << "not accepted yet";

  const int accepted = ::accept(server.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // After accept, the same lookup shows this process's uid and a real inode.
  const PeerLookup lookup = diag_peer_socket(connection);
  ASSERT_TRUE(lookup.answered);
  ASSERT_TRUE(lookup.socket.has_value());
  EXPECT_EQ(lookup.socket->uid, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_NE(lookup.socket->inode, 0u);

  TcpConnection gone = connection;
  // With the client port one higher, the test expects no connection, and the kernel's ENOENT must
  // come back as answered with no socket.
  gone.client.port = static_cast<std::uint16_t>(gone.client.port + 1);
  const PeerLookup missing = diag_peer_socket(gone);
  EXPECT_TRUE(missing.answered);
  EXPECT_FALSE(missing.socket.has_value());
  ::close(accepted);
  ::close(client);
}

}  // namespace
}  // namespace pellix
