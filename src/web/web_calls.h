// pellix-web's side of the page's calls, apart from HTTP: each request body goes to the same
// PageCalls the window uses; the run channels go out through the event queue, and the shell and
// updater operations the page is allowed are recorded instead of performed.
//
// Every call takes the request body (one JSON object) and answers a status and a JSON body:
//   invoke         {command, args}     -> {ok: true, value} | {ok: false, error}
//   shell          {operation, argument} -> {ok: true, value: null} | {ok: false, error}
//   updater        {operation, args}   -> {ok: true, value: null} | {ok: false, error}
//   events         {page, after}       -> {events: [{seq, channel, message}, ...], busy}
//                  (the page's own messages; busy: none waited, ask again after a pause)
//   close_channel  {channel}           -> {ok: true, value: null}
//   recorded                           -> [{operation, argument}, ...]
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/task_pool.h"
#include "commands/app_state.h"
#include "page/page_calls.h"
#include "page/page_host.h"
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

class WebCalls : private PageHost {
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
  // How many events calls wait for a message now.
  std::size_t polls_waiting() const { return queue_.fetches_waiting(); }

  // Answers every waiting and later events call at once.
  void shut_down();

  // Stops every tool run a page started, as kill_sidecar does, and waits until each child has
  // ended and been reaped.
  void stop_runs();

 private:
  // Hands the body, as a message of `kind`, to the page's calls and waits for the answer.
  WebAnswer call(const char* kind, const std::string& body);
  void record(std::string operation, nlohmann::ordered_json argument);

  void shell_operation(ShellOperation operation, const std::string& argument,
                       StatusReply done) override;
  CommandAnswer updater_operation(UpdaterOperation operation, const nlohmann::json& args,
                                  std::shared_ptr<EventChannel> events) override;
  std::shared_ptr<EventChannel> open_channel(const std::string& token) override;

  EventQueue queue_;
  PageCalls calls_;
  mutable std::mutex mutex_;
  std::vector<RecordedOperation> recorded_;
};

}  // namespace pellix
