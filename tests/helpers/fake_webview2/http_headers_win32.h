// The HTTP headers of a request the runtime asks the window about and of the response the
// window makes: a list of name and value, names compared without regard to ASCII case.
#pragma once

#include <WebView2.h>

#include <string>
#include <utility>
#include <vector>

#include "com_object_win32.h"

namespace fake_webview2 {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value\r\n…", the text CreateWebResourceResponse takes, as a list.
HeaderList parse_header_text(const std::wstring& text);

// The first value of `name`, or nullptr.
const std::wstring* find_header(const HeaderList& headers, const std::wstring& name);

// Walks its own copy of the pairs from the first one; the position equal to the list's size means
// there is no current header.
class HeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator,
                                              IID_ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override;
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

 private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

// The request's headers as the event hands them to the window's handler, which may change them
// with SetHeader and RemoveHeader.
class RequestHeaders final
    : public ComObject<ICoreWebView2HttpRequestHeaders, IID_ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  HeaderList headers_;
};

// The headers the window gives its response; there is no remove, and AppendHeader keeps
// duplicates.
class ResponseHeaders final
    : public ComObject<ICoreWebView2HttpResponseHeaders, IID_ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

  // Lets a check read every pair in order, duplicates and malformed lines included, which
  // GetHeader would hide behind the first match.
  const HeaderList& list() const { return headers_; }

 private:
  HeaderList headers_;
};

}  // namespace fake_webview2
