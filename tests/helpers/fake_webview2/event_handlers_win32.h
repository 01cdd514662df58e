// The handlers the window registered for one event, by the token add_ handed out.
#pragma once

#include <windows.h>
// EventRegistrationToken
#include <WebView2.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "com_ref_win32.h"

namespace fake_webview2 {

template <typename Handler>
class EventHandlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    token->value = ++last_token_;
    handlers_.emplace_back(token->value, Ref<Handler>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  bool any() const { return !handlers_.empty(); }
  // Calls each handler; a handler removed or added meanwhile does not change this round.
  template <typename Call>
  void raise(Call call) const {
    const auto handlers = handlers_;
    for (const auto& entry : handlers) call(entry.second.get());
  }

 private:
  std::int64_t last_token_ = 0;
  std::vector<std::pair<std::int64_t, Ref<Handler>>> handlers_;
};

}  // namespace fake_webview2
