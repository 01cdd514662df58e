// The page as pellix-web serves it: the embedded index.html with the HTTP transport put in
// front of the page's own scripts, under the window's content security policy with connections
// to its own origin allowed.
#pragma once

#include <string>
#include <string_view>

namespace pellix {

// Where the transport script is served.
inline constexpr std::string_view kWebTransportPath = "/__pellix/web_transport.js";

// The name of the meta element that hands the transport the run's token.
inline constexpr std::string_view kWebTokenMetaName = "pellix-web-token";

// `html` with a meta element holding `token` and the transport script inserted right after the
// opening head tag (else before the first script, else at the start).
std::string inject_web_transport(std::string_view html, std::string_view token);

// The window's policy with `connect-src 'self'` in place of its `connect-src 'none'`.
std::string web_content_security_policy();

}  // namespace pellix
