#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "api/http_chain.h"
#include "api/http_client.h"
#include "api/url_origin.h"
#include "api/url_reference.h"
#include "api/winhttp_error_win32.h"
#include "platform/wide_text_win32.h"

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};

using Internet = std::unique_ptr<void, InternetDeleter>;

Failure last_error() {
  return fail(winhttp_error_text(::GetLastError()));
}

DWORD as_timeout(Clock::duration left) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::clamp<long long>(ms, 1, std::numeric_limits<int>::max()));
}

// A header of the answer as text; absent when the answer has none.
std::optional<std::wstring> answer_header(HINTERNET request, DWORD query) {
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// The Content-Length value; 0 when it is no plain number, the most a std::uint64_t holds when it
// is larger.
std::uint64_t announced_length(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// WinHTTP's time limits apply to each step alone (resolve, connect, send, each receive); the limit
// of the whole request is kept by closing the request handle at the deadline from a thread of
// its own, which makes the blocked call fail at once.
class Deadline {
 public:
  Deadline(HINTERNET request, std::chrono::steady_clock::time_point deadline)
      : request_(request), thread_([this, deadline] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_until(lock, deadline, [this] { return done_; })) {
            passed_ = true;
            ::WinHttpCloseHandle(request_);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (!passed_) ::WinHttpCloseHandle(request_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool passed_ = false;
  std::thread thread_;
};

struct HopAnswer {
  HttpResponse response;
  std::string redirect_url;  // empty when the answer names none
};

Result<HopAnswer> perform(const Hop& hop, const UrlOrigin& origin, Clock::time_point deadline,
                          std::size_t max_body_bytes) {
  const auto left = [&] { return deadline - Clock::now(); };
  if (left() <= Clock::duration::zero()) {
    return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT) + ": between redirects");
  }
  // Loopback addresses are always reached directly: a proxy must never see the local
  // collector's token, nor the service token meant for a server on this machine.
  const DWORD access = is_loopback_host(origin.host) ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                     : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  Internet session(
      ::WinHttpOpen(L"Pellix", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return last_error();
  const int timeout = static_cast<int>(as_timeout(left()));
  if (!::WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout)) return last_error();

  const std::wstring url = widen(hop.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return last_error();
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return last_error();
  const std::wstring method = widen(hop.method);
  // Closed by the deadline guard.
  HINTERNET opened = ::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          origin.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  if (opened == nullptr) return last_error();
  Deadline deadline_guard(opened, deadline);
  const auto failed = [&]() -> Failure {
    const DWORD error = ::GetLastError();
    if (deadline_guard.passed()) return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
    return fail(winhttp_error_text(error));
  };
  // Each step's own limit is what is left of the whole, on the request as well as the session.
  DWORD step_limit = static_cast<DWORD>(timeout);
  if (!::WinHttpSetTimeouts(opened, timeout, timeout, timeout, timeout) ||
      !::WinHttpSetOption(opened, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &step_limit,
                          sizeof(step_limit))) {
    return failed();
  }
  // Redirects are followed here, one hop at a time, so that this code decides which headers
  // travel to which origin.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!::WinHttpSetOption(opened, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never))) {
    return failed();
  }
  std::wstring header_lines;
  for (const auto& [name, value] : hop.headers) {
    header_lines += widen(name) + L": " + widen(value) + L"\r\n";
  }
  if (!header_lines.empty() &&
      !::WinHttpAddRequestHeaders(opened, header_lines.c_str(),
                                  static_cast<DWORD>(header_lines.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return failed();
  }
  if (hop.body.size() > std::numeric_limits<DWORD>::max())
    return fail("the request body is too large");
  const DWORD body_size = static_cast<DWORD>(hop.body.size());
  if (!::WinHttpSendRequest(
          opened, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
          hop.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(hop.body.data()),
          body_size, body_size, 0) ||
      !::WinHttpReceiveResponse(opened, nullptr)) {
    return failed();
  }

  HopAnswer answer;
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (!::WinHttpQueryHeaders(opened, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failed();
  }
  answer.response.status = static_cast<long>(status);
  if (auto type = answer_header(opened, WINHTTP_QUERY_CONTENT_TYPE)) {
    answer.response.content_type = narrow(*type);
  }
  if (auto location = answer_header(opened, WINHTTP_QUERY_LOCATION)) {
    answer.redirect_url = resolve_reference(hop.url, narrow(*location));
  }
  // Stops before reading a body whose announced length is already too large.
  if (auto length = answer_header(opened, WINHTTP_QUERY_CONTENT_LENGTH)) {
    if (announced_length(narrow(*length)) > max_body_bytes) {
      answer.response.body_too_large = true;
      return answer;
    }
  }
  std::string body;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::WinHttpReadData(opened, buffer, sizeof(buffer), &got)) return failed();
    if (got == 0) break;
    if (got > max_body_bytes - body.size()) {
      answer.response.body_too_large = true;
      return answer;
    }
    body.append(buffer, got);
  }
  answer.response.body = std::move(body);
  return answer;
}

}  // namespace

Status http_client_ready() {
  return ok_status();
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  Result<ChainStart> start = start_chain(request);
  if (!start) return fail(start.error());
  const Clock::time_point deadline = start->deadline;
  if (start->origin.scheme != "http" && start->origin.scheme != "https") {
    return fail("the address " + request.url + " is neither http nor https");
  }

  Hop hop{request.method, request.url, request.headers, request.body};
  UrlOrigin origin = start->origin;
  bool credentials_dropped = false;
  for (int redirects = 0;; ++redirects) {
    if (request.check_loopback_server && is_loopback_host(origin.host)) {
      return fail("this system cannot tell which account the server at " + origin.host +
                  " belongs to; nothing was sent to it");
    }
    Result<HopAnswer> answer = perform(hop, origin, deadline, request.max_body_bytes);
    if (!answer) return fail(answer.error());
    HopAnswer& hop_answer = answer.value();
    const long status = hop_answer.response.status;
    if (!request.follow_redirects || !is_redirect(status) || hop_answer.redirect_url.empty() ||
        hop_answer.response.body_too_large) {
      return std::move(hop_answer.response);
    }
    if (redirects == kMaxHttpRedirects) {
      return fail("too many redirects: Maximum (" + std::to_string(kMaxHttpRedirects) +
                  ") redirects followed");
    }

    Result<UrlOrigin> next = url_origin(hop_answer.redirect_url);
    if (!next) return fail("the answer redirects to an invalid address: " + next.error());
    if (next->scheme != "http" && next->scheme != "https") {
      return fail("the answer redirects to a " + next->scheme + " address");
    }
    // Credentials never come back once the chain has left the first origin, even if it returns.
    if (!credentials_dropped && !(*next == start->origin)) {
      remove_headers(hop.headers, {"Authorization", "Cookie"});
      credentials_dropped = true;
    }
    apply_redirect_method(status, hop);
    hop.url = std::move(hop_answer.redirect_url);
    origin = *next;
  }
}

}  // namespace pellix
