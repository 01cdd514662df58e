#include "base/random_hex.h"

#include <cstdint>
#include <random>

namespace pellix {

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The system's source (getrandom on Linux), not a seeded generator.
  std::random_device source;
  std::string hex;
  hex.reserve(bytes * 2);
  while (hex.size() < bytes * 2) {
    std::uint32_t bits = source();
    for (int nibble = 0; nibble < 8 && hex.size() < bytes * 2; ++nibble, bits >>= 4) {
      hex += kDigits[bits & 0xF];
    }
  }
  return hex;
}

}  // namespace pellix
