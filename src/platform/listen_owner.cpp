/*
 * Reads the text of a Linux socket table line by line, splitting each line into whitespace fields
 * and decoding the local address, port, state and uid columns. It collects the uids of listening
 * sockets on the asked port whose address takes_ipv4_loopback accepts. Any line that cannot be
 * parsed makes the whole answer absent rather than partial. listener_owner_of then turns those
 * uids into one verdict for the current user.
 */
#include "platform/listen_owner.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pellix {

namespace {

// The st column's value for a listening socket; fields[3] is parsed as hex, so "0A" matches.
constexpr unsigned kListenState = 0x0A;

template <typename T>
bool parse_number(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // Succeeds only when every character is consumed and the value fits T. For example, "1F90x"
  // fails on its trailing byte, and a five-digit hex port overflows uint16_t and fails.
  return error == std::errc() && end == text.data() + text.size();
}

// The whitespace-separated fields of a line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// "0100007F" (IPv4) or 32 hex digits (IPv6), as bytes in network order.
std::optional<std::vector<std::uint8_t>> address_bytes(std::string_view hex, std::endian order) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t word_at = 0; word_at < hex.size(); word_at += 8) {
    std::uint32_t word = 0;
    if (!parse_number(hex.substr(word_at, 8), 16, word)) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
      // Each 8-digit group is one 32-bit word printed in `order`. With little-endian order,
      // "0100007F" gives 0x0100007F, and shifts of 0, 8, 16 and 24 yield the bytes 127, 0, 0, 1.
      const int shift = order == std::endian::little ? 8 * i : 8 * (3 - i);
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> loopback_listener_uids(std::string_view table,
                                                                 std::uint16_t port,
                                                                 std::endian order) {
  std::vector<std::uint32_t> uids;
  bool header = true;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    // Drops the line and its newline; the min keeps a last line without a newline from
    // overrunning.
    table.remove_prefix(std::min(end + 1, table.size()));
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty()) continue;
    // The first non-blank line must be the column header, or the whole text is refused as an
    // unknown format.
    if (header) {
      // "sl local_address rem_address st tx_queue rx_queue tr tm->when retrnsmt uid ..."
      if (fields.size() < 2 || fields[0] != "sl" || fields[1] != "local_address") {
        return std::nullopt;
      }
      header = false;
      continue;
    }
    // "0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 ..."
    if (fields.size() < 8 || fields[0].empty() || fields[0].back() != ':') return std::nullopt;
    // The fields used are 0 (the slot with its colon), 1 (address:port), 3 (state) and 7 (uid);
    // the uid alone is decimal.
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> address =
        address_bytes(local.substr(0, colon), order);
    std::uint16_t local_port = 0;
    unsigned state = 0;
    std::uint32_t uid = 0;
    // The port must be exactly four hex digits, such as "1F90" for 8080; a bad address, state or
    // uid refuses the whole table.
    if (!address || local.size() - colon - 1 != 4 ||
        !parse_number(local.substr(colon + 1), 16, local_port) ||
        !parse_number(fields[3], 16, state) || !parse_number(fields[7], 10, uid)) {
      return std::nullopt;
    }
    if (state == kListenState && local_port == port && takes_ipv4_loopback(*address)) {
      uids.push_back(uid);
    }
  }
  if (header) return std::nullopt;  // not even the column names
  // A header without socket rows gives an empty list, which listener_owner_of reads as Nobody.
  return uids;
}

bool takes_ipv4_loopback(std::span<const std::uint8_t> address) {
  constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};
  constexpr std::array<std::uint8_t, 4> kAny{0, 0, 0, 0};
  const auto is = [&](auto begin, const auto& want) {
    return std::equal(want.begin(), want.end(), begin);
  };
  if (address.size() == 4) return is(address.begin(), kLoopback) || is(address.begin(), kAny);
  if (address.size() != 16) return false;
  // IPv6: "::" takes IPv4 too unless the socket is IPv6-only, which the table does not say;
  // "::ffff:a.b.c.d" is an IPv4 address in IPv6 form.
  if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; })) {
    return true;
  }
  constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!is(address.begin(), kMappedPrefix)) return false;
  return is(address.begin() + 12, kLoopback) || is(address.begin() + 12, kAny);
}

ListenerOwner listener_owner_of(const std::vector<std::uint32_t>& uids, std::uint32_t me) {
  // A single uid other than `me`, among any number that match, makes the answer OtherUser.
  if (uids.empty()) return ListenerOwner::Nobody;
  const bool all_mine =
      std::all_of(uids.begin(), uids.end(), [&](std::uint32_t uid) { return uid == me; });
  return all_mine ? ListenerOwner::ThisUser : ListenerOwner::OtherUser;
}

}  // namespace pellix
