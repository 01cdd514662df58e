// Where a redirect's Location leads: the reference resolved against the address that answered,
// as RFC 3986 (section 5) resolves one. libcurl does this itself; WinHTTP leaves it to us.
#pragma once

#include <string>

namespace pellix {

// `reference` made absolute against the absolute address `base`: a reference with a scheme of
// its own stands as it is; "//host…" takes the base's scheme; "/path", "?query", "#fragment" and
// relative paths ("a/b", "../c") take what they lack from the base, with "." and ".." segments
// removed.
std::string resolve_reference(const std::string& base, const std::string& reference);

}  // namespace pellix
