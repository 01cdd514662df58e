#include "platform/command_line.h"

namespace pellix {

namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(std::string_view(" \t\n\v\"")) != std::string_view::npos;
}

void append_quoted(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Every backslash before a quote is doubled, then one more escapes the quote itself.
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Backslashes before the closing quote are doubled so that it still closes.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos) {
    return fail("a program path cannot contain a double quote");
  }
  if (program.find('\0') != std::string_view::npos) {
    return fail("a program path cannot contain a NUL character");
  }
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return fail("an argument cannot contain a NUL character");
    }
    line += ' ';
    append_quoted(line, arg);
  }
  return line;
}

}  // namespace pellix
