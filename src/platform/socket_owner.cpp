/*
 * Parses Linux's socket tables into rows and decides, from facts about listeners and about a
 * connection's far end, which account owns the server side of a local TCP connection.
 * read_socket_table splits the text into lines and fields, and endpoint_of decodes each address,
 * giving TableSocket rows that table_listener_uids and table_peer then search. listener_takes and
 * unmapped are also called by the netlink reader, so both lookups apply the same matching rules.
 * unmapped folds "::ffff:a.b.c.d" into plain IPv4 so that both forms compare equal. peer_owner_of
 * turns a far-end lookup and the listener owners found before it into one SocketOwner.
 */
#include "platform/socket_owner.h"

#include <algorithm>
#include <charconv>

namespace pellix {

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address; unmapped compares an address's leading bytes
// against them.
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

template <typename T>
bool parse_number(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  // Succeeds only when from_chars consumes the whole text, so "1F9z" or a value too large for T
  // fails; empty text is refused before the call.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The whitespace-separated fields of a line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    // When no separator follows, find_first_of gives npos, and min turns that into the line's end.
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6).
std::optional<TcpEndpoint> endpoint_of(std::string_view text, std::endian order) {
  const std::size_t colon = text.find(':');
  // The kernel writes the port as exactly four hex digits after the colon, and the address part
  // has no colon, so the first colon is the port separator.
  if (colon == std::string_view::npos || text.size() - colon - 1 != 4) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  TcpEndpoint endpoint;
  endpoint.address.size = static_cast<std::uint8_t>(hex.size() / 2);
  // The address is read one 32-bit word (8 hex digits) at a time, and each word's bytes are placed
  // by `order`. With little-endian order, "0100007F" parses to 0x0100007F, and shifts of 0, 8, 16
  // and 24 give the bytes 7F 00 00 01, which is 127.0.0.1. word_at / 2 maps a hex offset to a byte
  // offset, so the second word lands in bytes 4 to 7.
  for (std::size_t word_at = 0; word_at < hex.size(); word_at += 8) {
    std::uint32_t word = 0;
    if (!parse_number(hex.substr(word_at, 8), 16, word)) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t shift = order == std::endian::little ? 8 * i : 8 * (3 - i);
      endpoint.address.bytes[word_at / 2 + i] = static_cast<std::uint8_t>(word >> shift);
    }
  }
  if (!parse_number(text.substr(colon + 1), 16, endpoint.port)) return std::nullopt;
  return endpoint;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<IpAddress> ip_address(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  IpAddress address;
  address.size = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return address;
}

std::string endpoint_text(const TcpEndpoint& endpoint) {
  const IpAddress& address = endpoint.address;
  std::string text;
  if (address.size == 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(address.bytes[i]);
    }
    return text + ":" + std::to_string(endpoint.port);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = address.bytes[2 * i] << 8 | address.bytes[2 * i + 1];
  // The longest run of two or more zero groups is written "::".
  std::size_t run_at = 8, run_length = 0;
  // Each run of zero groups is measured, and a later run replaces the kept one only when it is
  // strictly longer, so ties keep the earliest run. A single zero group is never a run. Example:
  // groups 0,0,1,0,0,0,0,1 keep the run at 3 with length 4 and print "0:0:1::1".
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i >= 2 && j - i > run_length) run_at = i, run_length = j - i;
    // Moves one group past a nonzero group, or jumps over the whole zero run just measured.
    i = j == i ? i + 1 : j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == run_at) {
      text += "::";
      // Skips the rest of the run; the loop's ++i then lands on the first group after it.
      i += run_length - 1;
      continue;
    }
    // No colon is added at the very start or right after "::", which already ends in one.
    if (!text.empty() && text.back() != ':') text += ':';
    std::string group;
    // Prepends hex digits from the lowest nibble up, dropping leading zeros. The empty check makes
    // a zero group print as "0".
    for (unsigned value = groups[i]; group.empty() || value != 0; value >>= 4) {
      group.insert(group.begin(), kHex[value & 0xF]);
    }
    text += group;
  }
  // For example, ::1 gives groups 0 to 6 as one run of seven, which prints as "[::1]:8080" when
  // the port is 8080.
  return "[" + text + "]:" + std::to_string(endpoint.port);
}

IpAddress unmapped(const IpAddress& address) {
  if (address.size != 16 ||
      !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) {
    return address;
  }
  IpAddress v4;
  v4.size = 4;
  std::copy(address.bytes.begin() + 12, address.bytes.end(), v4.bytes.begin());
  return v4;
}

bool listener_takes(std::span<const std::uint8_t> listener, std::optional<bool> v6only,
                    const IpAddress& target) {
  const std::optional<IpAddress> bound = ip_address(listener);
  if (!bound) return false;
  const IpAddress to = unmapped(target);
  // A wildcard IPv6 listener takes any IPv6 target. It also takes IPv4 targets (a mapped target
  // has already been unmapped to 4 bytes) unless v6only is known to be true; an absent flag counts
  // as not IPv6-only.
  if (bound->size == 16 && all_zero(bound->view())) {  // "::"
    return to.size == 16 || v6only != true;
  }
  // "::ffff:a.b.c.d" is an IPv4 address in IPv6 form, "::ffff:0.0.0.0" IPv4's any address.
  const IpAddress address = unmapped(*bound);
  if (address.size != to.size) return false;
  return address == to || (address.size == 4 && all_zero(address.view()));
}

SocketOwner peer_owner_of(const std::optional<PeerSocket>& peer,
                          const std::vector<std::uint32_t>& listener_uids, std::uint32_t me) {
  if (!peer) return SocketOwner::Unknown;
  // A nonzero inode means the server has accepted the connection, so its uid is the accepting
  // account's.
  if (peer->inode != 0) return peer->uid == me ? SocketOwner::ThisUser : SocketOwner::OtherUser;
  // The far end is still waiting to be accepted, yet no listener takes the connection, so nothing
  // can be said about its owner.
  if (listener_uids.empty()) return SocketOwner::Unknown;
  // A single listener belonging to another account makes the result OtherUser, because the waiting
  // socket could sit in that listener.
  const bool all_mine = std::all_of(listener_uids.begin(), listener_uids.end(),
                                    [&](std::uint32_t uid) { return uid == me; });
  return all_mine ? SocketOwner::ThisUser : SocketOwner::OtherUser;
}

std::optional<std::vector<TableSocket>> read_socket_table(std::string_view table,
                                                          std::endian order) {
  std::vector<TableSocket> rows;
  bool header = true;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    // Clamping keeps a final line that has no newline from moving past the end of the table.
    table.remove_prefix(std::min(end + 1, table.size()));
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty()) continue;
    // Blank lines are skipped, so the first line that has fields must be the column header.
    if (header) {
      // "sl local_address rem_address st tx_queue rx_queue tr tm->when retrnsmt uid ..."
      if (fields.size() < 2 || fields[0] != "sl" || fields[1] != "local_address") {
        return std::nullopt;
      }
      header = false;
      continue;
    }
    // "0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0 4242 ..."
    if (fields.size() < 10 || fields[0].empty() || fields[0].back() != ':') return std::nullopt;
    const std::optional<TcpEndpoint> local = endpoint_of(fields[1], order);
    const std::optional<TcpEndpoint> remote = endpoint_of(fields[2], order);
    TableSocket row;
    if (!local || !remote || !parse_number(fields[3], 16, row.state) ||
        !parse_number(fields[7], 10, row.uid) || !parse_number(fields[9], 10, row.inode)) {
      return std::nullopt;
    }
    row.local = *local;
    row.remote = *remote;
    rows.push_back(row);
  }
  // Text with no header line, including an empty string, is refused instead of being read as a
  // table with no sockets.
  if (header) return std::nullopt;  // not even the column names
  return rows;
}

std::vector<std::uint32_t> table_listener_uids(const std::vector<TableSocket>& rows,
                                               const TcpEndpoint& target) {
  std::vector<std::uint32_t> uids;
  for (const TableSocket& row : rows) {
    if (row.state == kTcpListenState && row.local.port == target.port &&
        listener_takes(row.local.address.view(), std::nullopt, target.address)) {
      uids.push_back(row.uid);
    }
  }
  return uids;
}

std::optional<PeerSocket> table_peer(const std::vector<TableSocket>& rows,
                                     const TcpConnection& connection) {
  for (const TableSocket& row : rows) {
    // Listening rows are skipped so that a listener on the same port never stands in for the
    // connection. Both sides are unmapped, so a row written in IPv6-mapped form still matches an
    // IPv4 connection; the first matching row wins.
    if (row.state != kTcpListenState && row.local.port == connection.server.port &&
        row.remote.port == connection.client.port &&
        unmapped(row.local.address) == unmapped(connection.server.address) &&
        unmapped(row.remote.address) == unmapped(connection.client.address)) {
      return PeerSocket{row.uid, row.inode};
    }
  }
  return std::nullopt;
}

}  // namespace pellix
