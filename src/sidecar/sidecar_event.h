// The messages a tool run sends on the page's event channel, and the channel itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellix {

enum class SidecarEventKind { Stdout, Stderr, Error, Terminated };

struct SidecarEvent {
  SidecarEventKind kind;
  std::string text;         // stdout, stderr, error
  std::optional<int> code;  // terminated: absent when the child had no exit code
};

// Output bytes as the page sees them: invalid UTF-8 replaced, line ends at the end removed.
std::string output_piece_text(std::string_view bytes);

// {"event":"…","data":…}, compact, built straight into one string.
std::string sidecar_event_json(const SidecarEvent& event);

// JSON string escaping as every JSON writer does it, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// Where a run's events go: the page's channel in the window, stdout in pellix-invoke.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // Answers false when the message could not be delivered (the page is gone); the run goes on.
  virtual bool send(const std::string& message) = 0;
};

}  // namespace pellix
