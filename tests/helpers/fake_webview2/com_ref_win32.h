// An owning reference to a COM object: Release when it goes.
#pragma once

#include <windows.h>

#include <utility>

namespace fake_webview2 {

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a new object, or one an out-parameter handed over).
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own to an object someone else keeps.
  static Ref share(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out-parameter: drops what it held and hands out the slot.
  T** put() {
    *this = Ref();
    return &object_;
  }

 private:
  T* object_ = nullptr;
};

// Hands a new reference to an out-parameter, as COM getters do.
template <typename Interface, typename T>
HRESULT hand_out(const Ref<T>& ref, Interface** out) {
  if (out == nullptr) return E_POINTER;
  *out = ref.get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

}  // namespace fake_webview2
