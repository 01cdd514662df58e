/*
 * Routes each page message by its kind to the command table, the shell operations or the updater,
 * and hands each answer to the caller's reply. The CommandContext built here opens event channels
 * by calling back into open_channel, so commands reach the host's channels through this object.
 * Main-thread commands run under main_thread_. Each successful run_sidecar id is recorded in
 * runs_, so stop_runs can later terminate those children under the same lock and wait for them.
 * Updater operations run on the task pool, and installs hold an ActivityGuard for as long as their
 * task lives.
 */
#include "page/page_calls.h"

#include <memory>
#include <utility>

#include "activity/activity.h"
#include "state/host_env.h"
#include "state/json_file.h"

namespace pellix {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps insertion order, so "ok" always comes first, followed by exactly one of
// "value" or "error".
std::string page_envelope(const CommandAnswer& result) {
  ordered_json envelope = ordered_json::object();
  envelope["ok"] = result.ok();
  if (result.ok()) {
    envelope["value"] = *result;
  } else {
    envelope["error"] = result.error();
  }
  return dump_compact(envelope);
}

// The context's channel opener captures this, so channel requests from commands go through
// open_channel and this object's host_.
PageCalls::PageCalls(AppState& state, TaskPool& tasks, PageHost& host)
    : state_(state),
      tasks_(tasks),
      host_(host),
      context_{state, tasks, [this](const json* on_event) { return open_channel(on_event); }} {}

// A missing or non-string kind reads as "" and falls to the refusal, which carries an empty call
// name and understood set to false.
void PageCalls::handle(const json& message, PageReply reply) {
  const std::string kind = get_string(message, "kind").value_or("");
  if (kind == "invoke") {
    invoke(message, std::move(reply));
  } else if (kind == "shell") {
    shell(message, std::move(reply));
  } else if (kind == "updater") {
    updater(message, std::move(reply));
  } else {
    reply({"", fail(kNotUnderstood), /*understood=*/false});
  }
}

// A run's events need a channel the page listens on: a token of its own.
std::shared_ptr<EventChannel> PageCalls::open_channel(const json* on_event) {
  // A missing, non-string or empty onEvent gives no channel (null) rather than a refusal.
  if (on_event == nullptr || !on_event->is_string()) return nullptr;
  const std::string& token = on_event->get_ref<const std::string&>();
  if (token.empty()) return nullptr;
  return host_.open_channel(token);
}

void PageCalls::invoke(const json& message, PageReply reply) {
  const std::string command = get_string(message, "command").value_or("");
  const json args = message.value("args", json::object());
  // Wraps the reply so that a successful run_sidecar whose value is an unsigned number puts that
  // id into runs_ before the page hears of it, where stop_runs will find it; every other answer
  // passes through unchanged.
  CommandReply answered = [this, command, reply = std::move(reply)](CommandAnswer answer) {
    if (command == "run_sidecar" && answer.ok() && answer->is_number_unsigned()) {
      std::lock_guard<std::mutex> lock(runs_mutex_);
      runs_.insert(answer->get<std::uint32_t>());
    }
    reply({command, std::move(answer)});
  };
  // Both branches dispatch the same way. Only main-thread commands take main_thread_, which
  // stop_runs also takes, so such a command never overlaps the removal of runs.
  if (command_placement(command) == CommandPlacement::MainThread) {
    std::lock_guard<std::mutex> lock(main_thread_);
    dispatch(command, args, context_, std::move(answered));
  } else {
    dispatch(command, args, context_, std::move(answered));
  }
}

void PageCalls::shell(const json& message, PageReply reply) {
  const std::string name = get_string(message, "operation").value_or("");
  const std::string argument = get_string(message, "argument").value_or("");
  // An unknown name fails here, before any argument check, and its refusal becomes the Status; the
  // argument check gets the host environment's home for the path limit.
  Result<ShellOperation> operation = granted_shell_operation(name);
  const Status allowed = operation
                             ? check_shell_argument(*operation, argument, take_host_env().home)
                             : Status(fail(operation.error()));
  if (!allowed) {
    reply({name, fail(allowed.error())});
    return;
  }
  // The reply moves into the completion callback and so runs whenever the host calls done; a
  // success answers null.
  host_.shell_operation(*operation, argument, [name, reply = std::move(reply)](const Status& done) {
    reply({name, done ? CommandAnswer(ordered_json(nullptr)) : CommandAnswer(fail(done.error()))});
  });
}

// The updater's operations run on the command workers; the answer comes after the events the
// operation sent. An install holds the exit back until it ends.
void PageCalls::updater(const json& message, PageReply reply) {
  // The operation gains the "updater:" prefix so it matches the permission names; a missing
  // operation becomes "updater:" and is refused.
  const std::string name = "updater:" + get_string(message, "operation").value_or("");
  Result<UpdaterOperation> operation = granted_updater_operation(name);
  if (!operation) {
    reply({name, fail(operation.error())});
    return;
  }
  json args = message.value("args", json::object());
  std::shared_ptr<EventChannel> events =
      open_channel(args.is_object() && args.contains("onEvent") ? &args["onEvent"] : nullptr);
  const bool installs =
      *operation == UpdaterOperation::Install || *operation == UpdaterOperation::DownloadAndInstall;
  // Only Install and DownloadAndInstall get a guard on the app's activity; other operations pass
  // null.
  std::shared_ptr<ActivityGuard> in_flight =
      installs ? std::make_shared<ActivityGuard>(state_.activity) : nullptr;
  // reply is copied into the task rather than moved, so it is still available for the
  // spawn-failure answer below.
  Status spawned = tasks_.spawn([this, operation = *operation, args = std::move(args), events,
                                 reply, name, in_flight]() mutable {
    reply({name, host_.updater_operation(operation, args, events)});
    in_flight.reset();  // after the answer is on its way, so a held exit comes after it
  });
  // When no thread starts, the task never ran, so this is the only reply.
  if (!spawned) reply({name, fail("cannot start a thread for " + name + ": " + spawned.error())});
}

void PageCalls::stop_runs() {
  // Swapping under runs_mutex_ empties runs_ without holding that lock while children are killed;
  // ids recorded afterwards stay for a later call.
  std::set<std::uint32_t> runs;
  {
    std::lock_guard<std::mutex> lock(runs_mutex_);
    runs.swap(runs_);
  }
  std::vector<std::shared_ptr<Process>> stopped;
  {
    std::lock_guard<std::mutex> lock(main_thread_);
    for (std::uint32_t id : runs) {
      // kill_sidecar's steps, keeping the child so that its end can be waited for.
      std::optional<Running::Entry> entry = state_.running.remove(id);
      // An id already gone from the running table, such as one the page killed itself, is skipped.
      if (!entry) continue;
      (void)entry->process->terminate();
      stopped.push_back(entry->process);
    }
  }
  // Waiting happens after main_thread_ is released, so main-thread commands are not held up while
  // the children exit; terminate and wait results are ignored.
  for (const std::shared_ptr<Process>& process : stopped) (void)process->wait();
}

}  // namespace pellix
