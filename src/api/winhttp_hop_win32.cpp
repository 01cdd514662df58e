#include "api/winhttp_hop_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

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

// The Content-Length value; absent when it is no plain number, the most a std::uint64_t holds
// when it is larger.
std::optional<std::uint64_t> announced_length(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// WinHTTP's time limits apply to each step alone (resolve, connect, send, each receive); the limit
// of the whole request is kept by closing the request handle at the deadline from a thread of
// its own, which is how WinHTTP lets a blocked call be cancelled: the call fails at once. The
// handle is closed that way only while a call is under way; at any other moment the deadline
// just marks the request as over, no later call starts, and the handle is closed at the end. So
// the request thread never hands WinHTTP a handle that was closed before the call began, except
// in the instant between its check and WinHTTP taking the call (docs/windows.md).
class Deadline {
 public:
  Deadline(HINTERNET request, std::chrono::steady_clock::time_point deadline)
      : request_(request), thread_([this, deadline] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_until(lock, deadline, [this] { return done_; })) {
            passed_ = true;
            if (in_call_) close();
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    close();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Makes one WinHTTP call on the request unless the deadline has passed; then it answers FALSE
  // with the time-out as the last error.
  template <typename Call>
  BOOL call(Call&& make_call) {
    {
      std::lock_guard lock(mutex_);
      if (passed_) {
        ::SetLastError(ERROR_WINHTTP_TIMEOUT);
        return FALSE;
      }
      in_call_ = true;
    }
    const BOOL made = make_call(request_);
    const DWORD error = ::GetLastError();
    std::lock_guard lock(mutex_);
    in_call_ = false;
    ::SetLastError(error);
    return made;
  }

  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  void close() {
    if (!closed_) ::WinHttpCloseHandle(request_);
    closed_ = true;
  }

  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool passed_ = false;
  bool in_call_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// A header of the answer as text; absent when the answer has none.
std::optional<std::wstring> answer_header(Deadline& request, DWORD query) {
  DWORD bytes = 0;
  request.call([&](HINTERNET handle) {
    return ::WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                                 WINHTTP_NO_HEADER_INDEX);
  });
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!request.call([&](HINTERNET handle) {
        return ::WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                                     &bytes, WINHTTP_NO_HEADER_INDEX);
      })) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

}  // namespace

// Declared in the order they must close: the request (through its deadline guard) before its
// connection, the connection before the session.
struct WinHttpHop::Handles {
  Internet session;
  Internet connection;
  std::optional<Deadline> deadline;  // holds the request handle and closes it
  Clock::time_point ends;
};

WinHttpHop::WinHttpHop(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

WinHttpHop::~WinHttpHop() = default;

Failure WinHttpHop::failed() {
  const DWORD error = ::GetLastError();
  // A step's own limit is the time left when it was set, so it may give out first, with its own
  // error (a TLS handshake's is a "secure channel error"): past the deadline, it is the deadline.
  if (handles_->deadline->passed() || Clock::now() >= handles_->ends) {
    return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
  }
  return fail(winhttp_error_text(error));
}

Result<std::unique_ptr<WinHttpHop>> WinHttpHop::send(const Hop& hop, const UrlOrigin& origin,
                                                     Clock::time_point deadline) {
  const auto left = [&] { return deadline - Clock::now(); };
  if (left() <= Clock::duration::zero()) {
    return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT) + ": between redirects");
  }
  auto handles = std::make_unique<Handles>();
  // Loopback addresses are always reached directly: a proxy must never see the local
  // collector's token, nor the service token meant for a server on this machine.
  const DWORD access = is_loopback_host(origin.host) ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                     : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  handles->session.reset(
      ::WinHttpOpen(L"Pellix", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!handles->session) return last_error();
  const int timeout = static_cast<int>(as_timeout(left()));
  if (!::WinHttpSetTimeouts(handles->session.get(), timeout, timeout, timeout, timeout)) {
    return last_error();
  }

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

  handles->connection.reset(::WinHttpConnect(handles->session.get(), host.c_str(), parts.nPort, 0));
  if (!handles->connection) return last_error();
  const std::wstring method = widen(hop.method);
  HINTERNET opened = ::WinHttpOpenRequest(handles->connection.get(), method.c_str(), path.c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          origin.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  if (opened == nullptr) return last_error();
  handles->ends = deadline;
  handles->deadline.emplace(opened, deadline);
  std::unique_ptr<WinHttpHop> sent(new WinHttpHop(std::move(handles)));

  // Each step's own limit is what is left of the whole, on the request as well as the session.
  Deadline& request = *sent->handles_->deadline;
  DWORD step_limit = static_cast<DWORD>(timeout);
  if (!request.call([&](HINTERNET handle) {
        return ::WinHttpSetTimeouts(handle, timeout, timeout, timeout, timeout) &&
               ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &step_limit,
                                  sizeof(step_limit));
      })) {
    return sent->failed();
  }
  // WinHTTP follows no redirect: the caller decides which headers travel to which origin.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!request.call([&](HINTERNET handle) {
        return ::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
      })) {
    return sent->failed();
  }
  std::wstring header_lines;
  for (const auto& [name, value] : hop.headers) {
    header_lines += widen(name) + L": " + widen(value) + L"\r\n";
  }
  if (!header_lines.empty() && !request.call([&](HINTERNET handle) {
        return ::WinHttpAddRequestHeaders(handle, header_lines.c_str(),
                                          static_cast<DWORD>(header_lines.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
      })) {
    return sent->failed();
  }
  if (hop.body.size() > std::numeric_limits<DWORD>::max()) {
    return fail("the request body is too large");
  }
  const DWORD body_size = static_cast<DWORD>(hop.body.size());
  if (!request.call([&](HINTERNET handle) {
        return ::WinHttpSendRequest(
            handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
            hop.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(hop.body.data()),
            body_size, body_size, 0);
      }) ||
      !request.call([](HINTERNET handle) { return ::WinHttpReceiveResponse(handle, nullptr); })) {
    return sent->failed();
  }

  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (!request.call([&](HINTERNET handle) {
        return ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                                     WINHTTP_NO_HEADER_INDEX);
      })) {
    return sent->failed();
  }
  HopHead& head = sent->head_;
  head.status = static_cast<long>(status);
  if (auto type = answer_header(request, WINHTTP_QUERY_CONTENT_TYPE)) {
    head.content_type = narrow(*type);
  }
  if (auto location = answer_header(request, WINHTTP_QUERY_LOCATION)) {
    head.redirect_url = resolve_reference(hop.url, narrow(*location));
  }
  if (auto length = answer_header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    head.content_length = announced_length(narrow(*length));
  }
  return sent;
}

Result<WinHttpHop::BodyEnd> WinHttpHop::read_body(
    std::uint64_t max_bytes, const std::function<bool(std::string_view)>& piece) {
  std::uint64_t received = 0;
  std::array<char, 16384> buffer;
  for (;;) {
    DWORD got = 0;
    if (!handles_->deadline->call([&](HINTERNET handle) {
          return ::WinHttpReadData(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
        })) {
      return failed();
    }
    if (got == 0) return BodyEnd::Whole;
    if (got > max_bytes - received) return BodyEnd::TooLarge;
    received += got;
    if (!piece(std::string_view(buffer.data(), got))) return BodyEnd::Stopped;
  }
}

}  // namespace pellix
