/*
 * Starts the bundled tool for the page after its arguments pass the policy check, records the
 * child in Running under its process id, and hands the child's event stream to a pool task that
 * forwards each event to the channel. That task removes the run from Running when the stream ends
 * or a terminated event arrives, and only then ends the activity it may hold; kill_sidecar removes
 * the entry and terminates the process, leaving the task to report the end.
 */
#include "sidecar/sidecar_run.h"

#include <optional>

#include "sidecar/arg_policy.h"
#include "sidecar/child_events.h"
#include "sidecar/location.h"

namespace pellix {

namespace {

void forward_events(std::shared_ptr<ProcessEventStream> events,
                    std::shared_ptr<EventChannel> channel, std::uint32_t id, Running& running,
                    std::optional<ActivityGuard> guard) {
  while (std::optional<ProcessEvent> event = events->next()) {
    SidecarEvent message{event->kind, {}, event->code};
    if (event->kind == SidecarEventKind::Stdout || event->kind == SidecarEventKind::Stderr) {
      message.text = output_piece_text(event->bytes);
    } else {
      message.text = std::move(event->bytes);
    }
    // The send result is ignored, so a page that has gone does not stop the run or the draining of
    // its events.
    channel->send(sidecar_event_json(message));
    if (event->kind == SidecarEventKind::Terminated) break;
  }
  // The entry goes before the guard, so its stdin pipe is closed and Running no longer lists the
  // run by the time the activity ends; after a kill the entry is already gone and remove finds
  // nothing.
  std::optional<Running::Entry> entry = running.remove(id);
  entry.reset();
  guard.reset();
}

Result<std::uint32_t> start_run(const std::filesystem::path& tool,
                                const std::vector<std::string>& args, const SidecarRule& rule,
                                std::shared_ptr<EventChannel> channel, SidecarRunContext context) {
  ProcessOptions options;
  options.program = tool;
  options.args = args;
  options.extra_env = sidecar_environment();

  // Shared so the forwarding task and the failure path below reach one guard; whichever of them
  // runs releases the activity.
  auto guard = std::make_shared<std::optional<ActivityGuard>>();
  if (rule.marks_activity) guard->emplace(context.activity);

  Result<ChildWithEvents> child = start_with_events(std::move(options));
  if (!child) return fail(child.error());  // the guard ends the activity again

  // The run id is the child's process id narrowed to 32 bits.
  const auto id = static_cast<std::uint32_t>(child->process->pid());
  // Inserted before the task starts, so the task's final remove finds this entry unless a kill
  // took it first.
  context.running.insert(id, {child->process, std::move(child.value().stdin_pipe)});
  Running& running = context.running;
  Status forwarding = context.tasks.spawn(
      [events = child->events, channel = std::move(channel), id, &running, guard] {
        forward_events(events, channel, id, running, std::move(*guard));
      });
  if (!forwarding) {
    // Nobody would ever hear of this run: it is stopped and taken down the way its end would.
    (void)child->process->terminate();
    std::shared_ptr<ProcessEventStream> events = std::move(child.value().events);
    while (events->next()) {
    }
    std::optional<Running::Entry> entry = context.running.remove(id);
    entry.reset();
    guard->reset();
    return fail("cannot start a thread for the run: " + forwarding.error());
  }
  return id;
}

}  // namespace

Result<std::filesystem::path> resolve_sidecar_tool() {
  std::optional<std::filesystem::path> dir = sidecar_dir();
  if (!dir) return fail("current executable path has no parent");
  return *dir / tool_file_name("pellix");
}

Result<std::uint32_t> run_sidecar(const std::vector<std::string>& args,
                                  std::shared_ptr<EventChannel> channel,
                                  SidecarRunContext context) {
  // The policy comes before anything else, even before the tool is looked for.
  Result<const SidecarRule*> rule = check_sidecar_args(args);
  if (!rule) return fail(rule.error());
  Result<std::filesystem::path> tool = resolve_sidecar_tool();
  if (!tool) return fail(tool.error());
  return start_run(*tool, args, **rule, std::move(channel), context);
}

Result<std::uint32_t> run_sidecar_from(const std::filesystem::path& tool,
                                       const std::vector<std::string>& args,
                                       std::shared_ptr<EventChannel> channel,
                                       SidecarRunContext context) {
  Result<const SidecarRule*> rule = check_sidecar_args(args);
  if (!rule) return fail(rule.error());
  return start_run(tool, args, **rule, std::move(channel), context);
}

Status kill_sidecar(std::uint32_t id, Running& running) {
  std::optional<Running::Entry> entry = running.remove(id);
  if (!entry) return ok_status();
  return entry->process->terminate();
}

}  // namespace pellix
