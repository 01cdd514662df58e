// The page as the stand-in runtime plays it: it reads the bridge key from the script the window
// injected (as the page has it), posts the page's messages with the source of the frame that
// posts them and finds the window's reply to each. The key is never logged.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "controller_win32.h"
#include "scenario_win32.h"

namespace fake_webview2 {

inline constexpr const wchar_t* kStartPage = L"https://pellix.localhost/index.html";
inline constexpr const char* kPageOnly = "only the Pellix page may call the program";

// The key of the line `  const key = '<64 lowercase hex>';`, when a script holds one.
std::optional<std::string> bridge_key_in(const std::wstring& script);

// Whose key a message carries.
enum class KeyUse { Right, Missing, Wrong };

class PagePlayer {
 public:
  explicit PagePlayer(Controller& controller) : controller_(controller) {}

  Controller& controller() const { return controller_; }
  CoreWebView& webview() const { return controller_.webview(); }
  HWND window() const { return controller_.parent(); }

  // Looks for the key in the injected scripts; logs whether one was found (never the key).
  void read_key();

  // A step: the document at `source` posts `message` with an id of the player's own (none when
  // `with_id` is false, then the reply is the one with a null id) and the key as `key_use` says;
  // `check` gets the reply's "answer".
  Step call(std::string what, std::wstring source, nlohmann::json message, KeyUse key_use,
            bool with_id, std::function<void(const nlohmann::json& answer)> check);

  // Posts `message` now, from the start page, with the key and an id, and waits for nothing;
  // returns the id, by which the window's reply can be found.
  long long post(nlohmann::json message);

 private:
  std::wstring keyed_text(nlohmann::json message, KeyUse key_use) const;

  Controller& controller_;
  std::string key_;
  long long next_id_ = 100;
};

}  // namespace fake_webview2
