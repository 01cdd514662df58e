// Tool runs on Windows: the event stream over the Windows pipes and reader threads.
#include <gtest/gtest.h>

#include <filesystem>

#include "sidecar/child_events.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

const fs::path kChild = fs::path(PELLIX_BIN_DIR) / "pellix_test_child.exe";

// Every byte of both streams, then one terminated event with the code.
TEST(ChildEventsWin32, OutputArrivesInFullThenTheExitCode) {
  for (const char* code : {"0", "0xc0000005"}) {
    ProcessOptions options;
    options.program = kChild;
    options.args = {"lines", "20000"};
    if (std::string(code) != "0") options.args = {"exit", code};
    Result<ChildWithEvents> started = start_with_events(options, EventStreamSettings{});
    ASSERT_TRUE(started) << started.error();
    std::string out;
    std::optional<ProcessEvent> last;
    while (std::optional<ProcessEvent> event = started.value().events->next()) {
      if (event->kind == SidecarEventKind::Stdout) out += event->bytes;
      ASSERT_NE(event->kind, SidecarEventKind::Error) << event->bytes;
      last = event;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, SidecarEventKind::Terminated);
    EXPECT_EQ(last->code, static_cast<int>(std::strtoul(code, nullptr, 0)));
    if (std::string(code) == "0") {
      EXPECT_EQ(out.size(), std::string("line 0\n").size() * 10 +
                                std::string("line 10\n").size() * 90 +
                                std::string("line 100\n").size() * 900 +
                                std::string("line 1000\n").size() * 9000 +
                                std::string("line 10000\n").size() * 10000);
      EXPECT_EQ(out.substr(out.size() - 11), "line 19999\n");
    }
  }
}

// Killing a run that never ends gives its terminated event promptly.
TEST(ChildEventsWin32, AKilledRunStillEndsWithTerminated) {
  ProcessOptions options;
  options.program = kChild;
  options.args = {"sleep"};
  Result<ChildWithEvents> started = start_with_events(options, EventStreamSettings{});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started.value().process->terminate());
  std::optional<ProcessEvent> last;
  while (std::optional<ProcessEvent> event = started.value().events->next()) last = event;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, SidecarEventKind::Terminated);
  EXPECT_EQ(last->code, std::nullopt);  // stopped: no code of its own, as on Linux
}

}  // namespace
}  // namespace pellix
