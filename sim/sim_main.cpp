// The stand-in for the `pellix` command line tool (also built as `kesto`). It accepts exactly
// the command lines the program may run and nothing else. Two more first words start its
// long-lived parts, which nothing but the tool itself starts: `__daemon {record folder}` runs
// the collector of an enrolment record, and `__service {folder}` runs the service stand-in.

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "collector_main.h"
#include "command_lines.h"
#include "knob_shapes.h"
#include "service_main.h"
#include "sim_env.h"
#include "tool.h"

namespace {

using namespace pellix::sim;

// Each line holds exactly one "{tool}", which becomes the name the tool was called under.
constexpr const char* kUsage[] = {
    "usage: {tool} login --browser [--signup]",
    "       {tool} logout",
    "       {tool} agent detect --json",
    "       {tool} agent status --json",
    "       {tool} agent enroll [--org ORG] [--workspace WORKSPACE] [--harness LIST]",
    "       {tool} agent reassign [--org ORG] [--workspace WORKSPACE] [--harness LIST] [--default]",
    "       {tool} agent unenroll [--all] [--purge] [--harness NAME]",
    "       {tool} agent verify --harness NAME --json",
    "       {tool} credential login --harness claude-code|codex",
};

// Prints the refused command line with the reason, then every usage line, and answers exit code 2.
int usage_error(const std::string& tool, const std::vector<std::string>& args,
                const std::string& refusal) {
  std::string joined;
  for (const std::string& arg : args) joined += " " + arg;
  complain(tool + ": `" + tool + joined + "`: " + refusal);
  for (std::string line : kUsage) {
    // 6 is the length of "{tool}". Only the first occurrence is replaced, which covers each line.
    line.replace(line.find("{tool}"), 6, tool);
    complain(line);
  }
  return 2;
}

// Commands are chosen by their exact words; a command with no branch here answers 2.
int run_command(const ToolCall& call, const SimPaths& paths) {
  if (call.command == "login") return run_login(call, paths);
  if (call.command == "logout") return run_logout(call, paths);
  if (call.command == "credential login") return run_credential_login(call, paths);
  if (call.command == "agent detect") return run_detect(call, paths);
  if (call.command == "agent status") return run_status(call, paths);
  if (call.command == "agent verify") return run_verify(call, paths);
  if (call.command == "agent enroll") return run_enroll(call, paths);
  if (call.command == "agent reassign") return run_reassign(call, paths);
  if (call.command == "agent unenroll") return run_unenroll(call, paths);
  complain(call.program + ": " + call.command + " is not built into this stand-in");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the exact file name "kesto" switches the name: "/usr/bin/kesto" gives "kesto", while any
  // other name or an empty argv gives "pellix".
  const std::string called = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
  const std::string tool = called == "kesto" ? "kesto" : "pellix";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // The long-lived parts are matched only with exactly two arguments, and they skip parsing, the
  // knob check and the forced delays and failures.
  if (args.size() == 2 && args[0] == "__daemon") return run_collector(args[1]);
  if (args.size() == 2 && args[0] == "__service") return run_service(args[1]);

  Result<ToolCall> parsed = parse_command_line(tool, args);
  if (!parsed) return usage_error(tool, args, parsed.error());
  const ToolCall& call = *parsed;
  // Knobs are checked after parsing, so a malformed command line reports its usage first.
  if (Status knobs = check_knobs(); !knobs) {
    complain(tool + ": " + knobs.error());
    return 2;
  }

  // The delay, the chatter and a forced failure all come before sim_paths, so PELLIX_SIM_FAIL
  // works even where the paths would be refused.
  std::this_thread::sleep_for(delay_for_command(call.command));
  // Only "agent enroll" chatters, and it writes no lines unless PELLIX_SIM_CHATTY_LINES is set.
  if (call.command == "agent enroll") chatter(std::cout, knob_number("PELLIX_SIM_CHATTY_LINES", 0));
  if (knob_names_command("PELLIX_SIM_FAIL", call.command)) {
    for (const std::string& line : knob_lines("PELLIX_SIM_FAIL_STDOUT")) say(line);
    std::vector<std::string> lines = knob_lines("PELLIX_SIM_FAIL_STDERR");
    // When PELLIX_SIM_FAIL_STDERR gives no lines, one default line still explains the failure.
    if (lines.empty()) lines.push_back(tool + " " + call.command + " failed (PELLIX_SIM_FAIL)");
    for (const std::string& line : lines) complain(line);
    // The exit code defaults to 1 when PELLIX_SIM_FAIL_CODE is unset or not a number.
    return static_cast<int>(knob_number("PELLIX_SIM_FAIL_CODE", 1));
  }

  Result<SimPaths> paths = sim_paths();
  if (!paths) {
    complain(tool + ": " + paths.error());
    return 1;
  }
  return run_command(call, *paths);
}
