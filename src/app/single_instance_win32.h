// One window per user: the first start holds a named mutex; a later one brings that window
// forward and ends.
#pragma once

#include <windows.h>

#include <string>

namespace pellix {

// The window class every instance registers; a second start finds the first window by it.
inline constexpr const wchar_t* kWindowClassName = L"PellixDesktopWindow";

// The message a second start posts to the first window (registered by this name).
inline constexpr const wchar_t* kActivateAgainMessage = L"Pellix.Desktop.ActivateAgain";

class SingleInstance {
 public:
  // Takes the user's mutex. first() is false when another start of this user already holds it.
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool first() const { return first_; }

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

// The mutex name: in the session's own namespace and carrying the user's SID, so another
// account's start (runas in the same session) neither shares nor blocks it. Empty when the
// SID cannot be read.
std::wstring single_instance_mutex_name();

// Brings the first start's window forward: the top-level window of our class whose process
// runs as this user. False when there is none yet (the first start is still starting).
bool bring_first_window_forward();

}  // namespace pellix
