/*
 * Implements http_send and http_client_ready on the libcurl that init_curl_once loads. libcurl's
 * own redirect following is switched off: each hop runs through perform(), which reads the
 * Location header, and http_send decides whether and how the next hop goes out. One easy handle is
 * reused for the whole chain and reset before and after every perform, so no option keeps pointing
 * at an earlier hop's locals. Bodies stream into a BodySink capped at max_body_bytes. For loopback
 * hosts, a pre-request callback hands the connection's real endpoints to the caller's check before
 * anything is sent. The start_chain deadline bounds the whole chain, and each hop gets only the
 * time left.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "api/curl_easy.h"
#include "api/http_chain.h"
#include "api/http_client.h"
#include "api/url_origin.h"

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

// Frees a header list through the loaded library's own slist_free_all.
struct ListDeleter {
  const CurlLibrary* library = nullptr;
  void operator()(curl_slist* list) const { library->slist_free_all(list); }
};

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

// The body never exceeds the limit, so the subtraction cannot wrap. For example, with a limit of
// 10 and 8 bytes held, a 3-byte chunk sets too_large. Returning 0 makes libcurl abort the
// transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  BodySink& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (length > sink.limit - sink.body.size()) {
    sink.too_large = true;
    return 0;  // anything but `length` stops the transfer
  }
  sink.body.append(data, length);
  return length;
}

struct HopAnswer {
  HttpResponse response;
  std::string redirect_url;  // empty when the answer names none
};

// The check of a connection before the request goes out on it (HttpRequest::check_loopback_server).
struct ConnectionCheck {
  // Points at the caller's check for this hop, or is null when none applies.
  const std::function<Status(const TcpConnection&)>* check = nullptr;
  std::string refusal;  // why nothing was sent
};

// Tries IPv4 first and passes only its 4 bytes, then tries IPv6 with all 16. Any text that is
// neither gives nullopt.
std::optional<IpAddress> parse_ip(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, text, bytes.data()) == 1) return ip_address({bytes.data(), 4});
  if (::inet_pton(AF_INET6, text, bytes.data()) == 1) return ip_address(bytes);
  return std::nullopt;
}

// libcurl calls this once connected (or reusing a connection), before the request is sent.
int check_connection(void* data, char* server_ip, char* client_ip, int server_port,
                     int client_port) {
  // `data` is the ConnectionCheck that perform registers through CURLOPT_PREREQDATA.
  ConnectionCheck& state = *static_cast<ConnectionCheck*>(data);
  const std::optional<IpAddress> server = parse_ip(server_ip);
  const std::optional<IpAddress> client = parse_ip(client_ip);
  // An unreadable address or a port outside 1–65535 aborts before sending. The refusal is recorded
  // so perform reports this sentence rather than libcurl's abort code.
  if (!server || !client || server_port <= 0 || server_port > 65535 || client_port <= 0 ||
      client_port > 65535) {
    state.refusal = std::string("cannot read the ends of the connection to ") + server_ip;
    return CURL_PREREQFUNC_ABORT;
  }
  // The client end comes first and the server end second, as the braces order them.
  const TcpConnection connection{{*client, static_cast<std::uint16_t>(client_port)},
                                 {*server, static_cast<std::uint16_t>(server_port)}};
  if (Status passed = (*state.check)(connection); !passed) {
    state.refusal = passed.error();
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Keeps a remaining time that does not fit in `long` from wrapping. A year is about 31,536,000,000
// ms, beyond a 32-bit long's 2,147,483,647.
long as_long(long long value) {
  return static_cast<long>(std::min<long long>(value, std::numeric_limits<long>::max()));
}

Result<HopAnswer> perform(const CurlLibrary& lib, CURL* curl, const Hop& hop,
                          Clock::time_point deadline, std::size_t max_body_bytes,
                          const std::function<Status(const TcpConnection&)>* check) {
  const auto set = [&](CURLoption option, auto value) {
    return lib.easy_setopt(curl, option, value) == CURLE_OK;
  };
  // Time spent on earlier hops counts against the same deadline. When none is left, the hop fails
  // as a libcurl timeout.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    return fail(
        curl_error_text(lib, CURLE_OPERATION_TIMEDOUT, "the time limit ran out between redirects"));
  }

  HeaderList headers(nullptr, ListDeleter{&lib});
  // On success the old head pointer is released rather than freed, since slist_append hands back
  // the grown list. On failure the list built so far stays owned and is freed.
  const auto add_line = [&](const std::string& line) {
    curl_slist* grown = lib.slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();  // the same list, one line longer
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : hop.headers) {
    // "Name:" alone would tell curl to leave the header out; "Name;" sends it empty.
    if (!add_line(value.empty() ? name + ";" : name + ": " + value)) {
      return fail("out of memory while building a request");
    }
  }
  // Bodies are sent straight away rather than after waiting for "100 Continue".
  if (!add_line("Expect:")) return fail("out of memory while building a request");

  BodySink sink;
  sink.limit = max_body_bytes;
  // libcurl writes its detail text here during the transfer. The buffer lives until perform
  // returns.
  char detail[CURL_ERROR_SIZE] = {};

  // Resetting first clears options from the previous hop, such as NOBODY or CUSTOMREQUEST, that
  // would otherwise apply to this one.
  lib.easy_reset(curl);
  // The handle lives on between hops; it must not keep pointers to this hop's locals.
  struct ResetOnExit {
    const CurlLibrary& lib;
    CURL* curl;
    ~ResetOnExit() { lib.easy_reset(curl); }
  } reset_on_exit{lib, curl};
  // The && chain stops at the first option libcurl refuses. FOLLOWLOCATION is off so that the loop
  // in http_send decides every redirect. The protocol lists limit transfers to http and https.
  bool ok = set(CURLOPT_URL, hop.url.c_str()) && set(CURLOPT_NOSIGNAL, 1L) &&
            set(CURLOPT_ERRORBUFFER, detail) && set(CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
            set_proxy_rule(lib, curl) && set(CURLOPT_TIMEOUT_MS, as_long(left)) &&
            set(CURLOPT_HTTPHEADER, headers.get()) && set(CURLOPT_WRITEFUNCTION, &write_body) &&
            set(CURLOPT_WRITEDATA, &sink);
  // The limit is set only when it fits in curl_off_t. A max_body_bytes of SIZE_MAX, for example,
  // leaves only write_body to enforce it.
  if (max_body_bytes < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
    // Stops before reading a body whose announced length is already too large.
    ok = ok && set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
  }
  // A GET or HEAD that carries a body takes the last branch, so its body is sent with
  // CUSTOMREQUEST naming the method.
  if (hop.method == "GET" && hop.body.empty()) {
    ok = ok && set(CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD" && hop.body.empty()) {
    ok = ok && set(CURLOPT_NOBODY, 1L);
  } else {
    // The size is given explicitly so that a body holding NUL bytes goes out whole. POSTFIELDS
    // points into hop.body, which outlives the transfer.
    ok = ok && set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size())) &&
         set(CURLOPT_POSTFIELDS, hop.body.data());
    if (hop.method != "POST") ok = ok && set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  // connection_check stays on this stack frame until easy_perform returns, which the callback's
  // data pointer requires.
  ConnectionCheck connection_check{check, {}};
  if (check != nullptr) {
    ok = ok && set(CURLOPT_PREREQFUNCTION, &check_connection) &&
         set(CURLOPT_PREREQDATA, &connection_check);
  }
  if (!ok) return fail("the HTTP client does not support a needed option");

  const CURLcode code = lib.easy_perform(curl);
  // The caller's refusal wins over whatever error code the aborted transfer produced.
  if (!connection_check.refusal.empty()) return fail(connection_check.refusal);
  HopAnswer answer;
  // The status is read even after a failed transfer; it stays 0 when no response arrived.
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.response.status);
  // An oversized body returns as a normal answer with its status and an empty body, not as an
  // error, so callers see body_too_large.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    answer.response.body_too_large = true;
    return answer;
  }
  if (code != CURLE_OK) return fail(curl_error_text(lib, code, detail));

  answer.response.body = std::move(sink.body);
  char* content_type = nullptr;
  if (lib.easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
      content_type != nullptr) {
    answer.response.content_type = content_type;
  }
  char* location = nullptr;
  // libcurl still reports the Location target while FOLLOWLOCATION is off. The pointer belongs to
  // the handle, so it is copied before the reset on exit.
  if (lib.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.redirect_url = location;
  }
  return answer;
}

}  // namespace

Status http_client_ready() {
  Result<const CurlLibrary*> init = init_curl_once();
  if (!init) return fail(init.error());
  return ok_status();
}

// Loads libcurl, validates the request through start_chain, then runs hops until an answer should
// be returned or a rule fails.
Result<HttpResponse> http_send(const HttpRequest& request) {
  Result<const CurlLibrary*> init = init_curl_once();
  if (!init) return fail(init.error());
  const CurlLibrary& lib = **init;
  Result<ChainStart> start = start_chain(request);
  if (!start) return fail(start.error());
  const Clock::time_point deadline = start->deadline;

  CurlEasy curl = make_curl_easy(lib);
  if (!curl) return fail("the HTTP client could not start");

  // A working copy, so redirect edits never touch the caller's request.
  Hop hop{request.method, request.url, request.headers, request.body};
  UrlOrigin origin = start->origin;
  bool credentials_dropped = false;
  for (int redirects = 0;; ++redirects) {
    // Decided per hop from the current origin, so a redirect that lands on a loopback host is
    // checked too.
    const bool check = request.check_loopback_server && is_loopback_host(origin.host);
    Result<HopAnswer> answer = perform(lib, curl.get(), hop, deadline, request.max_body_bytes,
                                       check ? &request.check_loopback_server : nullptr);
    if (!answer) return fail(answer.error());
    HopAnswer& hop_answer = answer.value();
    const long status = hop_answer.response.status;
    // The answer is returned as-is when redirects are off, the status is not a redirect, no
    // Location came back, or the body was too large.
    if (!request.follow_redirects || !is_redirect(status) || hop_answer.redirect_url.empty() ||
        hop_answer.response.body_too_large) {
      return std::move(hop_answer.response);
    }
    // `redirects` counts the hops already followed. After 10 have been followed, an eleventh
    // redirect answer fails here.
    if (redirects == kMaxHttpRedirects) {
      return fail(curl_error_text(
          lib, CURLE_TOO_MANY_REDIRECTS,
          "Maximum (" + std::to_string(kMaxHttpRedirects) + ") redirects followed"));
    }

    Result<UrlOrigin> next = url_origin(hop_answer.redirect_url);
    if (!next) return fail("the answer redirects to an invalid address: " + next.error());
    if (next->scheme != "http" && next->scheme != "https") {
      return fail(curl_error_text(lib, CURLE_UNSUPPORTED_PROTOCOL,
                                  "the answer redirects to a " + next->scheme + " address"));
    }
    // Credentials never come back once the chain has left the first origin, even if it returns.
    if (!credentials_dropped && !(*next == start->origin)) {
      remove_headers(hop.headers, {"Authorization", "Cookie"});
      credentials_dropped = true;
    }
    // The method change runs after credentials are dropped and before the URL moves. It may clear
    // the body and the headers that describe it.
    apply_redirect_method(status, hop);
    hop.url = std::move(hop_answer.redirect_url);
    origin = *next;
  }
}

}  // namespace pellix
