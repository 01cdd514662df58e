// Runs another program to its end within a time limit and keeps everything it printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace pellix {

struct ChildOutput {
  // The exit code; absent when the child was ended by a signal.
  std::optional<int> code;
  // Everything the child wrote to each stream, in order, as lossily decoded UTF-8 (see
  // ChildText); empty for a stream that was not a pipe.
  std::string stdout_text;
  std::string stderr_text;
};

// Starts the program and blocks until it has ended and both piped streams are read through.
// Standard input is never a pipe here: the child reads the null device. A non-zero exit code is
// a success; the caller looks at `code` and the output.
//
// Fails with the start error, or with (`label` names the run, the limit is written as "30s"):
//   "{label} did not finish within {limit} and was stopped" - the child ran until the limit and
//       was killed;
//   "{label} exited, but its output was still open after {limit}" - the child ended, but a
//       process it started still holds its output open at the limit, counted from the start;
//   "cannot wait for {label}: {system text}";
//   "cannot read the output of {label}: {system text}" - no thread to read it (the child is
//       stopped).
// In the second case the threads reading the output stay behind, blocked, until that process
// closes the pipes; the call does not wait for them.
// How the child writes text: UTF-8 (the tools), or in the console's code page (console programs
// of the system such as PowerShell; platform/console_text.h).
enum class ChildText { Utf8, ConsoleCodePage };

Result<ChildOutput> wait_with_limit(ProcessOptions options, std::string_view label,
                                    std::chrono::seconds limit, ChildText text = ChildText::Utf8);

}  // namespace pellix
