/*
 * Tests the socket-ownership helpers, from plain rules up to live connections. listener_takes
 * decides whether a listener on an address, with or without a known IPv6-only setting, receives a
 * connection to a target. peer_owner_of combines the far end found for a connection with the uids
 * of the listeners it could reach, and gives ThisUser, OtherUser or Unknown. read_socket_table
 * parses text in the Linux socket-table layout into rows, which table_listener_uids and table_peer
 * search. The last test checks that connection_peer_owner gives matching answers for real loopback
 * connections.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "api/local_server.h"
#include "support/foreign_listener.h"

namespace pellix {
namespace {

using Uids = std::vector<std::uint32_t>;

// The optional from ip_address is dereferenced unchecked, so this is only ever given four
// well-formed octets.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[] = {a, b, c, d};
  return *ip_address(bytes);
}

// Right-aligns the given bytes in an otherwise zero 16-byte array. For example, v6({}) is ::,
// v6({1}) is ::1, and {0xFF, 0xFF, 127, 0, 0, 1} fills bytes 10 to 15, giving ::ffff:127.0.0.1.
IpAddress v6(std::initializer_list<std::uint8_t> tail) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return *ip_address(bytes);
}

const IpAddress kLoopback = v4(127, 0, 0, 1);
const IpAddress kAny4 = v4(0, 0, 0, 0);
const IpAddress kAny6 = v6({});
const IpAddress kLoopback6 = v6({1});
const IpAddress kMapped127 = v6({0xFF, 0xFF, 127, 0, 0, 1});
const IpAddress kMappedAny = v6({0xFF, 0xFF, 0, 0, 0, 0});

// The rows pin three rules. A wildcard :: takes IPv4 unless it is known to be IPv6-only. A mapped
// ::ffff: listener matches its IPv4 form. A target written in IPv6 form still reaches a plain IPv4
// listener.
TEST(ListenerTakes, TellsWhichListenersAConnectionToAnAddressReaches) {
  const struct {
    const char* name;
    IpAddress listener;
    std::optional<bool> v6only;
    IpAddress target;
    bool takes;
  } cases[] = {
      {"127.0.0.1", kLoopback, std::nullopt, kLoopback, true},
      {"0.0.0.0", kAny4, std::nullopt, kLoopback, true},
      {"127.0.0.2 is another address", v4(127, 0, 0, 2), std::nullopt, kLoopback, false},
      {"to 127.0.0.2", v4(127, 0, 0, 2), std::nullopt, v4(127, 0, 0, 2), true},
      {":: takes IPv4", kAny6, false, kLoopback, true},
      {":: said nothing of IPv6-only: counted as taking IPv4", kAny6, std::nullopt, kLoopback,
       true},
      {":: IPv6-only takes no IPv4", kAny6, true, kLoopback, false},
      {":: IPv6-only takes ::1", kAny6, true, kLoopback6, true},
      {"::ffff:127.0.0.1", kMapped127, false, kLoopback, true},
      {"::ffff:0.0.0.0", kMappedAny, false, kLoopback, true},
      {"::1 takes no IPv4", kLoopback6, false, kLoopback, false},
      {"::1", kLoopback6, false, kLoopback6, true},
      {"0.0.0.0 takes no IPv6", kAny4, std::nullopt, kLoopback6, false},
      {"a target in IPv6 form", kLoopback, std::nullopt, kMapped127, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listener_takes(c.listener.view(), c.v6only, c.target), c.takes) << c.name;
  }
}

// A far end with a nonzero inode has been accepted, so its own uid decides. With inode 0 the
// connection still waits, so that uid is ignored, even when it reads root. In that case the
// listeners decide: ThisUser only when every one is kMe, OtherUser when any belongs to someone
// else. Unknown is returned when there is no listener or no far end.
TEST(PeerOwnerOf, AnAcceptedFarEndIsItsAcceptorsAWaitingOneItsListenersAll) {
  constexpr std::uint32_t kMe = 1000;
  const struct {
    const char* name;
    std::optional<PeerSocket> peer;
    Uids listeners;
    SocketOwner owner;
  } cases[] = {
      {"accepted by me", PeerSocket{kMe, 42}, {kMe}, SocketOwner::ThisUser},
      {"accepted by me, listener since gone", PeerSocket{kMe, 42}, {}, SocketOwner::ThisUser},
      {"accepted by another, my listener there now",
       PeerSocket{7, 42},
       {kMe},
       SocketOwner::OtherUser},
      {"accepted by root", PeerSocket{0, 42}, {kMe}, SocketOwner::OtherUser},
      {"waiting, older kernel says root", PeerSocket{0, 0}, {kMe}, SocketOwner::ThisUser},
      {"waiting, in another's listener", PeerSocket{7, 0}, {7}, SocketOwner::OtherUser},
      {"waiting, one listener of another", PeerSocket{kMe, 0}, {kMe, 7}, SocketOwner::OtherUser},
      {"waiting, no listener", PeerSocket{kMe, 0}, {}, SocketOwner::Unknown},
      {"gone", std::nullopt, {kMe}, SocketOwner::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_owner_of(c.peer, c.listeners, kMe), c.owner) << c.name;
  }
}

// IPv6 is bracketed before the port and written as compressed hex groups, with mapped addresses
// not shown in dotted form. Only the longest zero run is shortened: 2001:db8:0:0:0:1:0:1 becomes
// 2001:db8::1:0:1.
TEST(EndpointText, WritesAddressesAsUsersReadThem) {
  const struct {
    IpAddress address;
    const char* text;
  } cases[] = {
      {kLoopback, "127.0.0.1:8080"},
      {kLoopback6, "[::1]:8080"},
      {kAny6, "[::]:8080"},
      {kMapped127, "[::ffff:7f00:1]:8080"},
      {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}), "[2001:db8::1:0:1]:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_text({c.address, 8080}), c.text);
}

// Columns as Linux writes them; the rows are the cases' own.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// Only the local and remote ends, state, uid and inode vary; the other columns are fixed filler.
// The inode defaults to a nonzero value, because an inode of 0 marks a connection that has not
// been accepted.
std::string row(const std::string& local, const std::string& remote, const char* state,
                const char* uid, const char* inode = "4242") {
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

constexpr const char* kNoPeer4 = "00000000:0000";
constexpr const char* kNoPeer6 = "00000000000000000000000000000000:0000";
// Port 8080 appears in the rows as hex 1F90.
const TcpEndpoint kTarget{kLoopback, 8080};

TEST(SocketTable, FindsTheListenersAConnectionTo127001OnThePortReaches) {
  const struct {
    const char* name;
    std::string rows;
    std::optional<Uids> uids;
    std::endian order = std::endian::little;
  } cases[] = {
      {"127.0.0.1", row("0100007F:1F90", kNoPeer4, "0A", "1000"), Uids{1000}},
      {"0.0.0.0", row("00000000:1F90", kNoPeer4, "0A", "0"), Uids{0}},
      {"127.0.0.2 is another address", row("0200007F:1F90", kNoPeer4, "0A", "1000"), Uids{}},
      {"another interface", row("0F02000A:1F90", kNoPeer4, "0A", "1000"), Uids{}},
      {"another port", row("0100007F:1F91", kNoPeer4, "0A", "1000"), Uids{}},
      {"a connection, not a listener", row("0100007F:1F90", "0100007F:D2A4", "01", "1000"), Uids{}},
      {"::", row("00000000000000000000000000000000:1F90", kNoPeer6, "0A", "65534"), Uids{65534}},
      {"::ffff:127.0.0.1", row("0000000000000000FFFF00000100007F:1F90", kNoPeer6, "0A", "7"),
       Uids{7}},
      {"::ffff:0.0.0.0", row("0000000000000000FFFF000000000000:1F90", kNoPeer6, "0A", "7"),
       Uids{7}},
      {"::1 takes no IPv4", row("00000000000000000000000001000000:1F90", kNoPeer6, "0A", "7"),
       Uids{}},
      {"every owner",
       row("0100007F:1F90", kNoPeer4, "0A", "1000") + row("00000000:1F90", kNoPeer4, "0A", "33"),
       Uids{1000, 33}},
      {"big-endian machine", row("7F000001:1F90", kNoPeer4, "0A", "5"), Uids{5}, std::endian::big},
      {"big-endian machine, 1.0.0.127", row("0100007F:1F90", kNoPeer4, "0A", "5"), Uids{},
       std::endian::big},
      {"no sockets at all", "", Uids{}},
      {"a short row", "   0: 0100007F:1F90 00000000:0000 0A\n", std::nullopt},
      {"an address that is not hex", row("0100007G:1F90", kNoPeer4, "0A", "1"), std::nullopt},
      {"a five-digit port", row("0100007F:01F90", kNoPeer4, "0A", "1"), std::nullopt},
      {"a uid that is not a number", row("0100007F:1F90", kNoPeer4, "0A", "root"), std::nullopt},
      {"an inode that is not a number", row("0100007F:1F90", kNoPeer4, "0A", "1", "x"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<TableSocket>> rows =
        read_socket_table(kHeader + c.rows, c.order);
    // A failed ASSERT ends the whole test, so *c.uids below is only read when both sides are
    // present.
    ASSERT_EQ(rows.has_value(), c.uids.has_value());
    if (rows) {
      EXPECT_EQ(table_listener_uids(*rows, kTarget), *c.uids);
    }
  }
  // The column-name line is required: empty text and rows without it are both refused.
  EXPECT_EQ(read_socket_table(""), std::nullopt) << "not even the column names";
  EXPECT_EQ(read_socket_table(row("0100007F:1F90", kNoPeer4, "0A", "1")), std::nullopt)
      << "rows without the column names";
}

// The server's end is the row whose local end is the server and whose remote end is the client;
// its uid and inode are returned. A 0/0 row is a connection that has not been accepted yet. Rows
// in mapped IPv6 form match the IPv4 connection.
TEST(SocketTable, FindsTheFarEndOfOneConnection) {
  // 127.0.0.1:53924 -> 127.0.0.1:8080; the server's end is the row whose own end is 8080.
  const TcpConnection connection{{kLoopback, 0xD2A4}, {kLoopback, 8080}};
  const struct {
    const char* name;
    std::string rows;
    std::optional<PeerSocket> peer;
  } cases[] = {
      {"the server's end", row("0100007F:1F90", "0100007F:D2A4", "01", "1000", "77"),
       PeerSocket{1000, 77}},
      {"not yet accepted", row("0100007F:1F90", "0100007F:D2A4", "01", "0", "0"), PeerSocket{0, 0}},
      {"the client's own end is not it", row("0100007F:D2A4", "0100007F:1F90", "01", "1000"),
       std::nullopt},
      {"the listener is not it", row("0100007F:1F90", kNoPeer4, "0A", "1000"), std::nullopt},
      {"another client", row("0100007F:1F90", "0100007F:D2A5", "01", "1000"), std::nullopt},
      {"in IPv6 form",
       row("0000000000000000FFFF00000100007F:1F90", "0000000000000000FFFF00000100007F:D2A4", "01",
           "9", "5"),
       PeerSocket{9, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<TableSocket>> rows = read_socket_table(kHeader + c.rows);
    ASSERT_TRUE(rows.has_value());
    const std::optional<PeerSocket> peer = table_peer(*rows, connection);
    ASSERT_EQ(peer.has_value(), c.peer.has_value());
    if (peer) {
      EXPECT_EQ(peer->uid, c.peer->uid);
      EXPECT_EQ(peer->inode, c.peer->inode);
    }
  }
}

// A connection of this process to 127.0.0.1:{port}, and its two ends.
class Client {
 public:
  // If socket, connect or getsockname fails, the constructor returns early and connection_ stays
  // empty. The destructor closes the descriptor only if one was opened.
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // getsockname reuses the same buffer, overwriting it with the local end, whose port the kernel
    // chose.
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    connection_ = TcpConnection{{kLoopback, ntohs(address.sin_port)}, {kLoopback, port}};
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copies are deleted, so only one object can close fd_.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  const std::optional<TcpConnection>& connection() const { return connection_; }

 private:
  int fd_;
  std::optional<TcpConnection> connection_;
};

// The local server's user accepts the first connection, so its far end is ThisUser. The same ends
// with a different client port match no row, which gives Unknown.
TEST(ConnectionPeerOwner, AsksTheSystemAboutRealConnections) {
  testing::LocalServer server;
  Client mine(static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(mine.connection().has_value());
  EXPECT_EQ(connection_peer_owner(*mine.connection()), SocketOwner::ThisUser);
  // The same ends with another port: no such connection.
  TcpConnection gone = *mine.connection();
  // The cast is needed because the sum is an int; a port of 65535 would wrap to 0.
  gone.client.port = static_cast<std::uint16_t>(gone.client.port + 1);
  EXPECT_EQ(connection_peer_owner(gone), SocketOwner::Unknown);

  testing::ForeignListener foreign;
  if (!foreign.started()) GTEST_SKIP() << "listening as another account needs root";
  Client theirs(foreign.port());
  ASSERT_TRUE(theirs.connection().has_value());
  EXPECT_EQ(connection_peer_owner(*theirs.connection()), SocketOwner::OtherUser);
}

}  // namespace
}  // namespace pellix
