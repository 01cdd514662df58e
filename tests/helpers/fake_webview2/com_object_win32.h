// The IUnknown part every object of the stand-in runtime shares: a reference count and a
// QueryInterface that knows IUnknown and the one SDK interface the object implements. Newer
// interfaces (ICoreWebView2_2 and on) get E_NOINTERFACE, as from a runtime that lacks them.
#pragma once

#include <windows.h>

#include <atomic>

namespace fake_webview2 {

// `Interface` is the SDK's declaration (WebView2.h); `kIid` its IID_ constant from that header.
// COM interfaces have no virtual destructor: an object is deleted by its own Release, through
// ComObject's virtual destructor, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, const IID& kIid>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

}  // namespace fake_webview2
