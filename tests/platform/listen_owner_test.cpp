#include "platform/listen_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "api/local_server.h"
#include "support/foreign_listener.h"

namespace pellix {
namespace {

using Uids = std::vector<std::uint32_t>;

// Columns as Linux writes them; the rows are the cases' own.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// Builds one row in the table's column layout. Only local address, remote address, state and uid
// vary; the other columns are fixed filler.
std::string row(const std::string& local, const std::string& remote, const char* state,
                const char* uid) {
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

// The remote address of a socket with no peer, in the IPv4 and IPv6 widths.
constexpr const char* kNoPeer4 = "00000000:0000";
constexpr const char* kNoPeer6 = "00000000000000000000000000000000:0000";

TEST(LoopbackListenerUids, FindsTheListenersAConnectionTo127001OnThePortReaches) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loopback_listener_uids(kHeader + c.rows, 8080, c.order), c.uids);
  }
  // The header row is required: empty text, or rows without it, give nullopt. A header with no
  // rows gives an empty list.
  EXPECT_EQ(loopback_listener_uids("", 8080), std::nullopt) << "not even the column names";
  EXPECT_EQ(loopback_listener_uids(row("0100007F:1F90", kNoPeer4, "0A", "1"), 8080), std::nullopt)
      << "rows without the column names";
}

// The owner is ThisUser only when every uid equals the given one (1000). Any other uid, as in
// {1000, 0}, makes it OtherUser, and an empty list is Nobody.
TEST(ListenerOwnerOf, OnlyListenersAllOfThisUserAreThisUsers) {
  const struct {
    Uids uids;
    ListenerOwner owner;
  } cases[] = {
      {{}, ListenerOwner::Nobody},
      {{1000}, ListenerOwner::ThisUser},
      {{1000, 1000}, ListenerOwner::ThisUser},
      {{1000, 0}, ListenerOwner::OtherUser},
      {{0}, ListenerOwner::OtherUser},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listener_owner_of(c.uids, 1000), c.owner) << ::testing::PrintToString(c.uids);
  }
}

TEST(LoopbackListenerOwner, AsksTheSystemAboutRealSockets) {
  int closed_port = 0;
  {
    testing::LocalServer server;
    closed_port = server.port();
    EXPECT_EQ(loopback_listener_owner(static_cast<std::uint16_t>(server.port())),
              ListenerOwner::ThisUser);
  }
  EXPECT_EQ(loopback_listener_owner(static_cast<std::uint16_t>(closed_port)),
            ListenerOwner::Nobody);

  testing::ForeignListener foreign;
  // ForeignListener starts only where a listener can be opened as another account; elsewhere the
  // last check is skipped.
  if (!foreign.started()) GTEST_SKIP() << "listening as another account needs root";
  EXPECT_EQ(loopback_listener_owner(foreign.port()), ListenerOwner::OtherUser);
}

}  // namespace
}  // namespace pellix
