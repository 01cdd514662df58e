#include "api/url_origin.h"

#include "base/ascii.h"

namespace pellix {
namespace {

// Four decimal numbers of at most 255 separated by dots, the first being 127.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t pos = 0;
  int first = -1;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && digits < 3) {
      value = value * 10 + (host[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (parts < 4) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
  }
  return pos == host.size() && first == 127;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

}  // namespace pellix
