#include <winsock2.h>
#include <ws2tcpip.h>
// After the Winsock headers, which must come before windows.h.
#include <windows.h>
#include <winhttp.h>

#include "api/url_origin.h"
#include "api/winhttp_error_win32.h"
#include "base/ascii.h"
#include "platform/wide_text_win32.h"

namespace pellix {

namespace {

// Host numbers in their usual form, as libcurl writes them: the short and octal or hexadecimal
// IPv4 spellings ("127.1", "0x7f.1") become four decimal numbers, IPv6 addresses their shortest
// form in brackets. Names pass unchanged.
std::string usual_host_form(const std::string& host) {
  if (host.find(':') != std::string::npos) {
    IN6_ADDR address{};
    char text[INET6_ADDRSTRLEN] = {};
    if (::InetPtonA(AF_INET6, host.c_str(), &address) == 1 &&
        ::InetNtopA(AF_INET6, &address, text, sizeof(text)) != nullptr) {
      return "[" + std::string(text) + "]";
    }
    return "[" + host + "]";
  }
  if (host.empty() || host.find_first_not_of("0123456789.xXabcdefABCDEF") != std::string::npos ||
      !(host[0] >= '0' && host[0] <= '9')) {
    return host;
  }
  const unsigned long address = ::inet_addr(host.c_str());
  if (address == INADDR_NONE && host != "255.255.255.255") return host;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

}  // namespace

Result<UrlOrigin> url_origin(const std::string& url) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return fail("the address " + url + " cannot be read: " + winhttp_error_text(::GetLastError()));
  }
  std::string host = narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  INTERNET_PORT port = parts.nPort;
  // Some WinHTTP versions (Wine's) end a bracketed IPv6 host at its first colon; such a host and
  // its port are read from the address itself.
  const std::size_t authority = url.find("://");
  if (authority != std::string::npos && url.compare(authority + 3, 1, "[") == 0) {
    const std::size_t close = url.find(']', authority + 3);
    if (close == std::string::npos) return fail("the address " + url + " has an unclosed [");
    host = url.substr(authority + 4, close - authority - 4);
    if (url.compare(close + 1, 1, ":") == 0) {
      const std::size_t end = url.find_first_not_of("0123456789", close + 2);
      const std::string digits = url.substr(close + 2, end - close - 2);
      if (digits.empty() || digits.size() > 5 || std::stoul(digits) > 65535) {
        return fail("the address " + url + " has an invalid port");
      }
      port = static_cast<INTERNET_PORT>(std::stoul(digits));
    }
  }
  if (host.empty()) return fail("the address " + url + " names no host");
  // WinHTTP gives IPv6 hosts without their brackets.
  return UrlOrigin{ascii_lower(narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength))),
                   ascii_lower(usual_host_form(host)), std::to_string(port)};
}

}  // namespace pellix
