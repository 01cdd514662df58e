#include "web/web_page.h"

#include "base/ascii.h"
#include "page/assets.h"

namespace pellix {

namespace {

// Where the inserted elements go: after "<head ...>", else before "<script", else at 0.
std::size_t insertion_point(std::string_view html) {
  const std::string text = ascii_lower(html);
  for (std::size_t at = text.find("<head"); at != std::string::npos;
       at = text.find("<head", at + 1)) {
    const char next = at + 5 < text.size() ? text[at + 5] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;  // <header>
    const std::size_t end = text.find('>', at);
    return end == std::string::npos ? 0 : end + 1;
  }
  const std::size_t script = text.find("<script");
  return script == std::string::npos ? 0 : script;
}

}  // namespace

std::string inject_web_transport(std::string_view html, std::string_view token) {
  std::string tags = "<meta name=\"";
  tags += kWebTokenMetaName;
  tags += "\" content=\"";
  tags += token;  // hex digits only
  tags += "\"><script src=\"";
  tags += kWebTransportPath;
  tags += "\"></script>";
  std::string page(html);
  page.insert(insertion_point(html), tags);
  return page;
}

std::string web_content_security_policy() {
  std::string policy(content_security_policy());
  constexpr std::string_view kNone = "connect-src 'none'";
  if (const std::size_t at = policy.find(kNone); at != std::string::npos) {
    policy.replace(at, kNone.size(), "connect-src 'self'");
  } else {
    policy += "; connect-src 'self'";
  }
  return policy;
}

}  // namespace pellix
