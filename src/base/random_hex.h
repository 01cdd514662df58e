// Names and keys nobody can guess: bytes from the system's random source as hex digits.
#pragma once

#include <cstddef>
#include <string>

namespace pellix {

// `bytes` random bytes as 2 * `bytes` lowercase hex digits.
std::string random_hex(std::size_t bytes);

}  // namespace pellix
