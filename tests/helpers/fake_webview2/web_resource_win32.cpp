/*
 * Implements the request, response and arguments of the WebResourceRequested event. Each
 * WebResourceResponse adds itself to a mutex-guarded set when it is constructed and removes itself
 * when it is destroyed. This lets made_here tell whether a pointer the window passes to
 * put_Response is one of these objects before casting it down. The arguments keep that response so
 * the checks can read its status, headers and body, while a response from elsewhere is only
 * recorded as set. Requests are GETs without a body that carry a single Accept header.
 */
#include "web_resource_win32.h"

#include <mutex>
#include <set>

#include "co_task_text_win32.h"
#include "ui_queue_win32.h"

namespace fake_webview2 {
namespace {

// Holds interface pointers as void* that are only compared by address, never dereferenced.
struct LiveResponses {
  std::mutex mutex;
  std::set<const void*> responses;
};

LiveResponses& live_responses() {
  static LiveResponses live;
  return live;
}

}  // namespace

HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) {
  return hand_out_text(uri_, uri);
}
HRESULT WebResourceRequest::put_Uri(LPCWSTR uri) {
  if (uri == nullptr) return E_INVALIDARG;
  uri_ = uri;
  return S_OK;
}
HRESULT WebResourceRequest::get_Method(LPWSTR* method) {
  return hand_out_text(method_, method);
}
HRESULT WebResourceRequest::put_Method(LPCWSTR method) {
  if (method == nullptr) return E_INVALIDARG;
  method_ = method;
  return S_OK;
}
HRESULT WebResourceRequest::get_Content(IStream** content) {
  if (content == nullptr) return E_POINTER;
  *content = nullptr;  // a GET has no body
  return S_OK;
}
HRESULT WebResourceRequest::put_Content(IStream*) {
  return E_NOTIMPL;
}
HRESULT WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  if (headers == nullptr) return E_POINTER;
  *headers = new RequestHeaders(HeaderList{{L"Accept", L"*/*"}});
  return S_OK;
}

WebResourceResponse::WebResourceResponse(IStream* content, int status, std::wstring reason,
                                         HeaderList headers)
    : content_(Ref<IStream>::share(content)),
      status_(status),
      reason_(std::move(reason)),
      headers_(Ref<ResponseHeaders>::adopt(new ResponseHeaders(std::move(headers)))) {
  std::lock_guard<std::mutex> lock(live_responses().mutex);
  // Stored as the interface pointer the window will hand back, so the lookup in made_here matches
  // on that same address.
  live_responses().responses.insert(static_cast<ICoreWebView2WebResourceResponse*>(this));
}

WebResourceResponse::~WebResourceResponse() {
  std::lock_guard<std::mutex> lock(live_responses().mutex);
  live_responses().responses.erase(static_cast<ICoreWebView2WebResourceResponse*>(this));
}

WebResourceResponse* WebResourceResponse::made_here(ICoreWebView2WebResourceResponse* response) {
  std::lock_guard<std::mutex> lock(live_responses().mutex);
  // The set lookup happens before the cast, so an object from elsewhere is never cast to this
  // class.
  return live_responses().responses.count(response) != 0
             ? static_cast<WebResourceResponse*>(response)
             : nullptr;
}

HRESULT WebResourceResponse::get_Content(IStream** content) {
  return hand_out(content_, content);
}
HRESULT WebResourceResponse::put_Content(IStream* content) {
  content_ = Ref<IStream>::share(content);
  return S_OK;
}
HRESULT WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
  return hand_out(headers_, headers);
}
HRESULT WebResourceResponse::get_StatusCode(int* status) {
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}
HRESULT WebResourceResponse::put_StatusCode(int status) {
  status_ = status;
  return S_OK;
}
HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) {
  return hand_out_text(reason_, reason);
}
HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
  if (reason == nullptr) return E_INVALIDARG;
  reason_ = reason;
  return S_OK;
}

std::string WebResourceResponse::body() const {
  std::string body;
  if (!content_) return body;
  LARGE_INTEGER start{};
  // Rewinds first, so a stream that has already been read or written to its end still yields the
  // whole body.
  content_->Seek(start, STREAM_SEEK_SET, nullptr);
  char piece[16384];
  for (;;) {
    ULONG read = 0;
    const HRESULT result = content_->Read(piece, sizeof piece, &read);
    // Appends before testing the result, so bytes read together with a non-success result are
    // kept. The loop ends on a failure or on a read of zero bytes.
    body.append(piece, read);
    if (FAILED(result) || read == 0) break;
  }
  return body;
}

WebResourceRequestedArgs::WebResourceRequestedArgs(std::wstring uri,
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
    : request_(Ref<WebResourceRequest>::adopt(new WebResourceRequest(std::move(uri)))),
      context_(context) {}

HRESULT WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  return hand_out(request_, request);
}
HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  if (response == nullptr) return E_POINTER;
  *response = nullptr;
  // The caller gets its own reference through AddRef, and response_ keeps its own.
  if (response_) {
    *response = response_.get();
    (*response)->AddRef();
  }
  return S_OK;
}
HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  on_ui_thread("WebResourceRequestedEventArgs::put_Response");
  // response_set_ records any non-null response, while response_ stays null for a response not
  // made here. This separates a response that is set but unreadable from no response at all.
  response_set_ = response != nullptr;
  response_ = Ref<WebResourceResponse>::share(WebResourceResponse::made_here(response));
  return S_OK;
}
HRESULT WebResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral**) {
  return E_NOTIMPL;
}
HRESULT WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  if (context == nullptr) return E_POINTER;
  *context = context_;
  return S_OK;
}

}  // namespace fake_webview2
