// The page's calls, whichever transport carries them: one message in, one answer out. The
// permission checks, the command table, the updater's and the shell's operations are decided
// here; the transport only moves the message and the answer, and does what the page may ask of
// the desktop through its PageHost.
//
// A message is one JSON object, by `kind`:
//   invoke   {command, args}       -> the command's value
//   shell    {operation, argument} -> null
//   updater  {operation, args}     -> the operation's value
// and its answer reaches the page as {"ok": true, "value": …} or {"ok": false, "error": "…"}.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/task_pool.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "page/page_host.h"

namespace pellix {

inline constexpr const char* kNotUnderstood =
    "the page sent a message the program does not understand";

struct PageAnswer {
  std::string call;  // what was called: a command, "open_url", "updater:check"; empty if unknown
  CommandAnswer result;
  bool understood = true;  // false: the message has no shape the program knows
};

using PageReply = std::function<void(PageAnswer)>;

// The envelope the page reads, as JSON text; members in the order above.
std::string page_envelope(const CommandAnswer& result);

class PageCalls {
 public:
  // All three must outlive every task the calls spawn.
  PageCalls(AppState& state, TaskPool& tasks, PageHost& host);
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  // Answers one message. `reply` runs exactly once, on any thread: before this returns for a
  // refusal or a main-thread command, later from a worker for the rest.
  void handle(const nlohmann::json& message, PageReply reply);

  // Stops every tool run a page started, as kill_sidecar does, and waits until each child has
  // ended and been reaped.
  void stop_runs();

 private:
  void invoke(const nlohmann::json& message, PageReply reply);
  void shell(const nlohmann::json& message, PageReply reply);
  void updater(const nlohmann::json& message, PageReply reply);
  std::shared_ptr<EventChannel> open_channel(const nlohmann::json* on_event);

  AppState& state_;
  TaskPool& tasks_;
  PageHost& host_;
  CommandContext context_;
  // Main-thread commands run one at a time, whichever thread the transport calls from.
  std::mutex main_thread_;
  std::mutex runs_mutex_;
  std::set<std::uint32_t> runs_;
};

}  // namespace pellix
