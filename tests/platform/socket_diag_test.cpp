#include "platform/socket_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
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

#include "platform/listen_owner.h"

namespace pellix {
namespace {

using Uids = std::vector<std::uint32_t>;
using Address = std::array<std::uint8_t, 16>;

constexpr std::uint32_t kSequence = 7;
constexpr std::uint16_t kPort = 8080;

template <typename T>
std::string bytes_of(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// One netlink message as the kernel writes it, padded to its alignment.
std::string message(std::uint16_t type, const std::string& body, std::uint32_t sequence = kSequence,
                    std::uint16_t flags = NLM_F_MULTI) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  std::string out = bytes_of(header) + body;
  out.resize(NLMSG_ALIGN(out.size()), '\0');
  return out;
}

std::string socket_message(int family, const Address& address, std::uint16_t port,
                           std::uint8_t state, std::uint32_t uid) {
  inet_diag_msg socket{};
  socket.idiag_family = static_cast<std::uint8_t>(family);
  socket.idiag_state = state;
  socket.id.idiag_sport = htons(port);
  std::memcpy(socket.id.idiag_src, address.data(), address.size());
  socket.idiag_uid = uid;
  return message(SOCK_DIAG_BY_FAMILY, bytes_of(socket));
}

std::string listener4(std::array<std::uint8_t, 4> address, std::uint32_t uid,
                      std::uint16_t port = kPort, std::uint8_t state = TCP_LISTEN) {
  Address padded{};
  std::copy(address.begin(), address.end(), padded.begin());
  return socket_message(AF_INET, padded, port, state, uid);
}

std::string listener6(const Address& address, std::uint32_t uid) {
  return socket_message(AF_INET6, address, kPort, TCP_LISTEN, uid);
}

std::string done(int error = 0) {
  return message(NLMSG_DONE, bytes_of(error));
}

const Address kAny6{};
const Address kMapped127{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
const Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(ReadListenerDatagram, KeepsTheOwnersOfListenersAConnectionTo127001Reaches) {
  nlmsgerr refused{};
  refused.error = -EPERM;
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
    EXPECT_EQ(read_listener_datagram(c.datagram, kSequence, kPort, uids), c.step);
    EXPECT_EQ(uids, c.uids);
  }
}

// A socket of this process listening at a free port of `address`.
class Listener {
 public:
  Listener(int family, const char* address) : fd_(::socket(family, SOCK_STREAM, 0)) {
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
    std::optional<Uids> found = loopback_listener_uids(text.str(), port);
    if (!found) return std::nullopt;
    uids.insert(uids.end(), found->begin(), found->end());
  }
  return uids;
}

TEST(DiagLoopbackListenerUids, AsksTheKernelAboutRealSocketsAndAgreesWithItsTables) {
  const auto me = static_cast<std::uint32_t>(::geteuid());
  std::uint16_t closed = 0;
  {
    Listener gone(AF_INET, "127.0.0.1");
    closed = gone.port();
  }
  Listener loopback(AF_INET, "127.0.0.1");
  Listener any6(AF_INET6, "::");
  Listener loopback6(AF_INET6, "::1");
  const struct {
    const char* name;
    std::uint16_t port;
    Uids uids;
  } cases[] = {
      {"127.0.0.1", loopback.port(), {me}},
      {"::, which takes IPv4 too", any6.port(), {me}},
      {"::1, which does not", loopback6.port(), {}},
      {"a port nobody listens on", closed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.port, 0) << "the listener could not start";
    const std::optional<Uids> asked = diag_loopback_listener_uids(c.port);
    ASSERT_TRUE(asked.has_value()) << "the kernel's socket diagnostics could not be asked";
    EXPECT_EQ(*asked, c.uids);
    EXPECT_EQ(asked, table_uids(c.port));
  }
}

}  // namespace
}  // namespace pellix
