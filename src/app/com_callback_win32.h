// COM callbacks for WebView2 as small objects of our own: WRL's Callback needs MSVC.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace pellix {

// COM interfaces have no virtual destructor: an object deletes itself in Release, never through
// an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Implements `Interface` (one Invoke method taking `Args`) by a function; reference counted.
template <typename Interface, const IID& kIid, typename... Args>
class ComCallback final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;

  // Starts with no reference: the runtime takes the first one when it is handed the object.
  static Interface* make(Body body) { return new ComCallback(std::move(body)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  explicit ComCallback(Body body) : body_(std::move(body)) {}

  Body body_;
  std::atomic<ULONG> references_{0};
};

#pragma GCC diagnostic pop

// An owned reference to a COM object: released when it goes.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For calls that hand out a new reference.
  Interface** put() {
    reset();
    return &object_;
  }
  // Takes another reference to `object`.
  void share(Interface* object) {
    if (object != nullptr) object->AddRef();
    reset();
    object_ = object;
  }
  void reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  Interface* object_ = nullptr;
};

}  // namespace pellix
