/*
 * Walks UTF-8 one sequence at a time through valid_sequence_at, shared by the checker and the
 * lossy decoder. It returns a sequence's length, or 0 for a broken one, and then reports how many
 * bytes form the broken start so the decoder replaces them as one unit.
 */
#include "base/utf8.h"

namespace pellix {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `pos`, or 0 when it is invalid. `prefix` gets the
// number of bytes that form the longest valid-looking start of a sequence (at least 1).
std::size_t valid_sequence_at(std::string_view s, std::size_t pos, std::size_t* prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  *prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the first continuation byte has a narrowed range: E0 and F0 refuse overlong forms, ED
  // refuses surrogates, F4 refuses values past U+10FFFF; leads C0, C1 and F5 upward fall to the
  // else.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return 0;
    const unsigned char c = byte(pos + i);
    if (c < low || c > high) return 0;
    low = 0x80;
    high = 0xBF;
    *prefix = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = valid_sequence_at(bytes, pos, &prefix);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = valid_sequence_at(bytes, pos, &prefix);
    if (length == 0) {
      out += kReplacement;
      // Example: E2 82 followed by A gives prefix 2, so both cut bytes become one replacement and
      // A is kept.
      pos += prefix;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string first_scalar_values(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    // Steps past the lead byte and its continuation bytes; a count of 0 yields an empty string.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace pellix
