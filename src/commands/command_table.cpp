/*
 * Maps each command name to where its body runs and to a body function. `dispatch` finds the entry
 * by name, then runs a main-thread body inline or an async body on a `context.tasks` worker. Each
 * body decodes its arguments with CommandArgs, calls the matching module, and turns the outcome
 * into an ordered_json answer or a failure. Async bodies get their own copy of the JSON arguments,
 * but they share `context` by reference.
 */
#include "commands/command_table.h"

#include <array>
#include <string>

#include "api/api_post.h"
#include "cli_install/link_context.h"
#include "cli_install/link_tools.h"
#include "cli_install/local_data_removal.h"
#include "cli_install/remove_links.h"
#include "cli_install/tool_copies.h"
#include "commands/command_args.h"
#include "commands/desktop_state.h"
#include "sidecar/arg_policy.h"
#include "sidecar/log_tail.h"
#include "sidecar/service_restart.h"
#include "sidecar/sidecar_run.h"
#include "update/update_policy.h"

namespace pellix {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using Body = CommandAnswer (*)(const CommandArgs& args, CommandContext& context);

// One table row: the name must be unique, since `find_command` returns the first match.
struct Command {
  std::string_view name;
  CommandPlacement placement;
  Body body;
};

CommandAnswer desktop_state_command(const CommandArgs&, CommandContext& context) {
  return desktop_state(context.state.install_state);
}

// The link context is taken afresh on each call, not cached between commands.
CommandAnswer install_cli_command(const CommandArgs&, CommandContext& context) {
  return install_cli(context.state.install_state, context.state.activity, take_link_context());
}

CommandAnswer uninstall_cli_command(const CommandArgs&, CommandContext& context) {
  return uninstall_cli(context.state.install_state, context.state.activity, take_link_context());
}

CommandAnswer remove_local_data_command(const CommandArgs&, CommandContext& context) {
  return remove_local_data(context.state.install_state, context.state.activity,
                           take_link_context());
}

// Steps run in a fixed order: the sidecar name (only "pellix" is accepted), then the argument
// list, then the event channel. A missing `onEvent` hands null to the opener. If the opener
// answers null, the call fails with the missing-or-invalid error for `onEvent`.
CommandAnswer run_sidecar_command(const CommandArgs& args, CommandContext& context) {
  Result<std::string> sidecar = args.one_of("sidecar", {"pellix"});
  if (!sidecar) return fail(sidecar.error());
  Result<std::vector<std::string>> argv = args.strings("args");
  if (!argv) return fail(argv.error());
  // `optional` never fails, so dereferencing the result below is always valid.
  Result<const json*> on_event = args.optional("onEvent");
  std::shared_ptr<EventChannel> channel = context.open_channel(*on_event);
  if (!channel) return args.missing_or_invalid("onEvent", "an event channel");
  // A run that writes hooks names this version's copies, so they must exist first.
  if (Result<const SidecarRule*> rule = check_sidecar_args(*argv);
      rule && (*rule)->marks_activity) {
    if (Status copies = ensure_tool_copies(take_link_context()); !copies) {
      return fail(copies.error());
    }
  }
  Result<std::uint32_t> id = run_sidecar(
      *argv, std::move(channel), {context.state.running, context.state.activity, context.tasks});
  if (!id) return fail(id.error());
  // The answer is the new run's id as a JSON number.
  return ordered_json(*id);
}

CommandAnswer kill_sidecar_command(const CommandArgs& args, CommandContext& context) {
  // The limit of 0xFFFFFFFF makes the cast to uint32_t below lossless.
  Result<std::uint64_t> id = args.unsigned_integer("id", 0xFFFFFFFFu);
  if (!id) return fail(id.error());
  Status killed = kill_sidecar(static_cast<std::uint32_t>(*id), context.state.running);
  if (!killed) return fail(killed.error());
  return ordered_json(nullptr);
}

CommandAnswer restart_kesto_service_command(const CommandArgs&, CommandContext& context) {
  Result<RestartOutcome> outcome = restart_kesto_service(context.state.activity);
  if (!outcome) return fail(outcome.error());
  // The answer is the outcome's word, not a structured value.
  return ordered_json(restart_outcome_word(*outcome));
}

CommandAnswer log_tail_command(const CommandArgs& args, CommandContext&) {
  // A limit of UINT64_MAX accepts any non-negative integer.
  Result<std::uint64_t> lines = args.unsigned_integer("lines", UINT64_MAX);
  if (!lines) return fail(lines.error());
  Result<std::string> tail = log_tail(*lines);
  if (!tail) return fail(tail.error());
  return ordered_json(*tail);
}

CommandAnswer api_post_command(const CommandArgs& args, CommandContext&) {
  Result<std::string> path = args.string("path");
  if (!path) return fail(path.error());
  // The body may be any JSON value, null included, and api_post's answer passes through unchanged.
  Result<json> body = args.any("body");
  if (!body) return fail(body.error());
  return api_post(*path, *body);
}

CommandAnswer update_policy_command(const CommandArgs&, CommandContext&) {
  return to_json(update_policy());
}

CommandAnswer set_auto_update_command(const CommandArgs& args, CommandContext&) {
  Result<bool> enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  Result<UpdatePolicy> policy = set_auto_update(*enabled);
  if (!policy) return fail(policy.error());
  return to_json(*policy);
}

// This runs on the main thread, so the busy flag changes before the reply.
CommandAnswer set_busy(const CommandArgs& args, CommandContext& context) {
  Result<bool> busy = args.boolean("busy");
  if (!busy) return fail(busy.error());
  context.state.activity.set_busy(*busy);
  return ordered_json(nullptr);
}

constexpr auto Main = CommandPlacement::MainThread;
constexpr auto Async = CommandPlacement::Async;

// Only run_sidecar, kill_sidecar and set_busy run on the main thread; every other command runs
// async. The array size must match the number of rows.
constexpr std::array<Command, 12> kCommands{{
    {"desktop_state", Async, desktop_state_command},
    {"install_cli", Async, install_cli_command},
    {"uninstall_cli", Async, uninstall_cli_command},
    {"remove_local_data", Async, remove_local_data_command},
    {"run_sidecar", Main, run_sidecar_command},
    {"kill_sidecar", Main, kill_sidecar_command},
    {"restart_kesto_service", Async, restart_kesto_service_command},
    {"log_tail", Async, log_tail_command},
    {"api_post", Async, api_post_command},
    {"update_policy", Async, update_policy_command},
    {"set_auto_update", Async, set_auto_update_command},
    {"set_busy", Main, set_busy},
}};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool is_command(std::string_view name) {
  return find_command(name) != nullptr;
}

// An unknown name counts as main-thread, which matches `dispatch` replying at once with its error.
CommandPlacement command_placement(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr ? command->placement : CommandPlacement::MainThread;
}

void dispatch(std::string_view name, const json& args, CommandContext& context,
              CommandReply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(fail("command " + std::string(name) + " not found"));
    return;
  }
  // A main-thread body and its reply both complete before dispatch returns.
  if (command->placement == CommandPlacement::MainThread) {
    reply(command->body(CommandArgs(command->name, args), context));
    return;
  }
  // The reply is moved into a shared_ptr so that both the spawned task and the spawn-failure path
  // below can reach the same callable.
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  // `args` is captured by copy, so the caller's JSON may be destroyed after this call returns.
  // `command` points into the static table. `context` is captured by reference and must outlive
  // the task.
  Status spawned = context.tasks.spawn([command, args, &context, shared_reply] {
    (*shared_reply)(command->body(CommandArgs(command->name, args), context));
  });
  // If spawning fails, the body never runs, and the reply is called on the calling thread with the
  // error.
  if (!spawned) {
    (*shared_reply)(
        fail("cannot start a thread for " + std::string(name) + ": " + spawned.error()));
  }
}

}  // namespace pellix
