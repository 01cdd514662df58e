#include "api/url_reference.h"

#include <string_view>

namespace pellix {
namespace {

struct Parts {
  std::string_view scheme;     // with its ':'; empty when there is none
  std::string_view authority;  // with its "//"; empty when there is none
  std::string_view path;
  std::string_view query;     // with its '?'
  std::string_view fragment;  // with its '#'
  bool has_authority = false;
};

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits an address or a reference into its five parts (RFC 3986, appendix B).
Parts split(std::string_view text) {
  Parts parts;
  std::size_t at = 0;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon && scheme; ++i) scheme = is_scheme_char(text[i], i == 0);
    if (scheme) {
      parts.scheme = text.substr(0, colon + 1);
      at = colon + 1;
    }
  }
  if (text.substr(at).starts_with("//")) {
    const std::size_t end = text.find_first_of("/?#", at + 2);
    parts.authority = text.substr(at, end == std::string_view::npos ? end : end - at);
    parts.has_authority = true;
    at += parts.authority.size();
  }
  const std::size_t path_end = text.find_first_of("?#", at);
  parts.path = text.substr(at, path_end == std::string_view::npos ? path_end : path_end - at);
  at += parts.path.size();
  if (at < text.size() && text[at] == '?') {
    const std::size_t end = text.find('#', at);
    parts.query = text.substr(at, end == std::string_view::npos ? end : end - at);
    at += parts.query.size();
  }
  if (at < text.size()) parts.fragment = text.substr(at);
  return parts;
}

// The path with its "." and ".." segments taken out (RFC 3986, section 5.2.4).
std::string remove_dot_segments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const std::size_t next = path.find('/', 1);
      const std::size_t length = next == std::string_view::npos ? path.size() : next;
      out.append(path.substr(0, length));
      path.remove_prefix(length);
    }
  }
  return out;
}

// A relative path joined to the base's (RFC 3986, section 5.2.3).
std::string merge(const Parts& base, std::string_view path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

std::string resolve_reference(const std::string& base_text, const std::string& reference_text) {
  const Parts base = split(base_text);
  const Parts reference = split(reference_text);
  std::string scheme, authority, path, query;
  if (!reference.scheme.empty()) {
    scheme = reference.scheme;
    authority = reference.authority;
    path = remove_dot_segments(reference.path);
    query = reference.query;
  } else {
    scheme = base.scheme;
    if (reference.has_authority) {
      authority = reference.authority;
      path = remove_dot_segments(reference.path);
      query = reference.query;
    } else {
      authority = base.authority;
      if (reference.path.empty()) {
        path = base.path;
        query = reference.query.empty() ? base.query : reference.query;
      } else {
        path = remove_dot_segments(reference.path.starts_with('/') ? reference.path
                                                                   : merge(base, reference.path));
        query = reference.query;
      }
    }
  }
  return scheme + authority + path + query + std::string(reference.fragment);
}

}  // namespace pellix
