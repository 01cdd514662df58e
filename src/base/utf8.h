// UTF-8 checks and the lossy decoding used wherever outside bytes become text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellix {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subsequence by U+FFFD, the way browsers and Rust's
// from_utf8_lossy do, so a character cut in half becomes exactly one replacement character.
std::string decode_utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_scalar_values(std::string_view text, std::size_t count);

}  // namespace pellix
