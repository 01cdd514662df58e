// The page's calls as pellix-web answers them, apart from HTTP: the commands of the window's
// table on the same state objects and task pool, the run channels through the event queue, and
// the shell and updater operations checked against the window's permission set and recorded
// instead of performed.
//
// Every call takes the request body (one JSON object) and answers a status and a JSON body:
//   invoke         {command, args}     -> {ok: true, value} | {ok: false, error}
//   shell          {operation, argument} -> {ok: true, value: null} | {ok: false, error}
//   updater        {operation, args}   -> {ok: true, value: null} | {ok: false, error}
//   events         {after}             -> {events: [{seq, channel, message}, ...]}
//   close_channel  {channel}           -> {ok: true, value: null}
//   recorded                           -> [{operation, argument}, ...]
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/task_pool.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "web/event_queue.h"

namespace pellix {

struct WebAnswer {
  int status = 200;
  std::string body;  // JSON text
};

// A shell or updater operation the page asked for: the shell's operation name ("open_url") with
// its argument string, or the updater's permission name ("updater:check") with its arguments.
struct RecordedOperation {
  std::string operation;
  nlohmann::ordered_json argument;
};

class WebCalls {
 public:
  // Both must outlive every task the calls spawn.
  WebCalls(AppState& state, TaskPool& tasks);
  WebCalls(const WebCalls&) = delete;
  WebCalls& operator=(const WebCalls&) = delete;

  // Blocks until the command has answered.
  WebAnswer invoke(const std::string& body);
  WebAnswer shell(const std::string& body);
  WebAnswer updater(const std::string& body);
  // Waits up to `wait` for a message above `after` when none is queued.
  WebAnswer events(const std::string& body, std::chrono::milliseconds wait);
  WebAnswer close_channel(const std::string& body);
  WebAnswer recorded() const;

  std::vector<RecordedOperation> recorded_operations() const;

  // Answers every waiting and later events call at once.
  void shut_down();

  // Stops every tool run a page started, as kill_sidecar does, and waits until each child has
  // ended and been reaped.
  void stop_runs();

 private:
  void record(std::string operation, nlohmann::ordered_json argument);

  AppState& state_;
  EventQueue queue_;
  CommandContext context_;
  // The window runs its main-thread commands one at a time; so do the calls here.
  std::mutex main_thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedOperation> recorded_;
  std::set<std::uint32_t> runs_;
};

}  // namespace pellix
