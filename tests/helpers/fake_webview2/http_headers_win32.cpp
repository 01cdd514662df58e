/*
 * Implements the header collections behind the WebView2 request and response interfaces, all over
 * a HeaderList of name and value pairs. parse_header_text turns CRLF-separated text into that
 * list, and find_header and the private helpers look names up without regard to case. Every
 * GetHeaders or GetIterator call hands out a new HeaderIterator that owns its own copy of the
 * pairs, so a later SetHeader or RemoveHeader does not change an iterator already handed out.
 * Request headers replace a name on SetHeader, while response headers only append, so a response
 * can carry one name twice and GetHeader then returns the first.
 */
#include "http_headers_win32.h"

#include <algorithm>
#include <cwctype>

#include "co_task_text_win32.h"

namespace fake_webview2 {
namespace {

// Equal lengths are required first, then each wide character is compared after towlower, so
// "content-type" matches "Content-Type" but not "Content-Type " with a trailing space.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Strips only spaces and tabs from both ends; an all-blank text yields an empty string rather than
// a substring call with a bad length.
std::wstring trimmed(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

HeaderList matching(const HeaderList& headers, const std::wstring& name) {
  HeaderList found;
  for (const auto& header : headers)
    if (same_name(header.first, name)) found.push_back(header);
  return found;
}

// The list is taken by value, so the iterator holds a snapshot; the new object goes straight to
// the caller through `out`.
HRESULT hand_out_iterator(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (out == nullptr) return E_POINTER;
  *out = new HeaderIterator(std::move(headers));
  return S_OK;
}

// An absent name gives HRESULT_FROM_WIN32(ERROR_NOT_FOUND); a found value is copied out through
// hand_out_text.
HRESULT get_header(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (name == nullptr) return E_INVALIDARG;
  const std::wstring* found = find_header(headers, name);
  if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return hand_out_text(*found, value);
}

HRESULT contains(const HeaderList& headers, LPCWSTR name, BOOL* value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  *value = find_header(headers, name) != nullptr;
  return S_OK;
}

}  // namespace

// Splits on CRLF only, so "A: 1\r\nB:2" gives {A,1} and {B,2}, while a lone "\n" stays inside a
// line. Blank lines are skipped.
HeaderList parse_header_text(const std::wstring& text) {
  HeaderList headers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const std::size_t colon = line.find(L':');
    if (colon != std::wstring::npos)
      headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    else if (!trimmed(line).empty())
      headers.emplace_back(trimmed(line), L"");  // malformed: kept, so a check can see it
    // Skips the two CRLF characters; on the last line end equals the size, so start passes it and
    // the loop stops.
    start = end + 2;
  }
  return headers;
}

const std::wstring* find_header(const HeaderList& headers, const std::wstring& name) {
  for (const auto& header : headers)
    if (same_name(header.first, name)) return &header.second;
  return nullptr;
}

// The name is copied out first; if that fails the value is not written and the name's failure code
// is returned.
HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
  if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  const HRESULT named = hand_out_text(headers_[at_].first, name);
  return FAILED(named) ? named : hand_out_text(headers_[at_].second, value);
}

HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has_current) {
  if (has_current == nullptr) return E_POINTER;
  *has_current = at_ < headers_.size();
  return S_OK;
}

// At the end the position stays put rather than moving past the list, so repeated MoveNext calls
// keep reporting no next header.
HRESULT HeaderIterator::MoveNext(BOOL* has_next) {
  if (has_next == nullptr) return E_POINTER;
  if (at_ < headers_.size()) ++at_;
  *has_next = at_ < headers_.size();
  return S_OK;
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return get_header(headers_, name, value);
}
HRESULT RequestHeaders::GetHeaders(LPCWSTR name,
                                   ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (name == nullptr) return E_INVALIDARG;
  return hand_out_iterator(matching(headers_, name), value);
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
  return contains(headers_, name, value);
}
// Every header of that name, in any case, is removed before the new pair is appended, so a
// replaced header moves to the end of the list.
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  RemoveHeader(name);
  headers_.emplace_back(name, value);
  return S_OK;
}
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  if (name == nullptr) return E_INVALIDARG;
  std::erase_if(headers_, [&](const auto& header) { return same_name(header.first, name); });
  return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  return hand_out_iterator(headers_, value);
}

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  headers_.emplace_back(name, value);
  return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
  return contains(headers_, name, value);
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return get_header(headers_, name, value);
}
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (name == nullptr) return E_INVALIDARG;
  return hand_out_iterator(matching(headers_, name), value);
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  return hand_out_iterator(headers_, value);
}

}  // namespace fake_webview2
