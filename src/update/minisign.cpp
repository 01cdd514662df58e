// What the signature checks of every build share.
#include "update/minisign.h"

#include <algorithm>
#include <array>
#include <string>

namespace pellix {

std::string minisign_key_id_hex(const std::array<unsigned char, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number, without leading zeros.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = key_id.size(); i-- > 0;) {
    hex += kDigits[key_id[i] >> 4];
    hex += kDigits[key_id[i] & 0xf];
  }
  return hex.substr(std::min(hex.find_first_not_of('0'), hex.size() - 1));
}

}  // namespace pellix
