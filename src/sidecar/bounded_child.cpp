#include "sidecar/bounded_child.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "platform/console_text.h"

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(25);

// Carries one stream's bytes from its reader thread to the waiting call, once.
struct OutputChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> bytes;
  bool reader_done = false;
};

// Reads the pipe to its end; a read error ends it early with the bytes read so far. When the
// call has already given up, the bytes go nowhere.
void read_to_end(PipeReader pipe, const std::shared_ptr<OutputChannel>& channel) {
  std::optional<std::string> bytes;
  try {
    std::string read_so_far;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
      Result<std::size_t> count = pipe.read(buffer);
      if (!count.ok() || *count == 0) break;
      read_so_far.append(buffer.data(), *count);
    }
    bytes = std::move(read_so_far);
  } catch (...) {
    // Out of memory: the reader ends without a message.
  }
  {
    std::lock_guard lock(channel->mutex);
    channel->bytes = std::move(bytes);
    channel->reader_done = true;
  }
  channel->changed.notify_all();
  pipe.close();
}

// A detached thread that owns the pipe; the channel is the only link to it. No pipe, no channel.
Result<std::shared_ptr<OutputChannel>> start_reader(std::optional<PipeReader> pipe) {
  if (!pipe) return std::shared_ptr<OutputChannel>();
  auto channel = std::make_shared<OutputChannel>();
  try {
    std::thread(read_to_end, std::move(*pipe), channel).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return channel;
}

// The stream's bytes if the reader sends them within `timeout`; empty for a stream without a
// channel.
std::optional<std::string> receive(const std::shared_ptr<OutputChannel>& channel,
                                   Clock::duration timeout) {
  if (!channel) return std::string();
  std::unique_lock lock(channel->mutex);
  channel->changed.wait_for(lock, timeout, [&] { return channel->reader_done; });
  return std::exchange(channel->bytes, std::nullopt);
}

}  // namespace

Result<ChildOutput> wait_with_limit(ProcessOptions options, std::string_view label,
                                    std::chrono::seconds limit, ChildText text) {
  options.pipe_stdin = false;
  Result<Process> started = Process::start(options);
  if (!started.ok()) return fail(started.error());
  Process child = std::move(started).value();

  const std::string name(label);
  const std::string limit_text = std::to_string(limit.count()) + "s";
  const Clock::time_point start = Clock::now();
  auto elapsed = [&] { return Clock::now() - start; };
  auto stop_child = [&] {
    (void)child.terminate();
    (void)child.wait();
  };

  Result<std::shared_ptr<OutputChannel>> stdout_channel = start_reader(child.take_stdout());
  if (!stdout_channel.ok()) {
    stop_child();
    return fail("cannot read the output of " + name + ": " + stdout_channel.error());
  }
  Result<std::shared_ptr<OutputChannel>> stderr_channel = start_reader(child.take_stderr());
  if (!stderr_channel.ok()) {
    stop_child();
    return fail("cannot read the output of " + name + ": " + stderr_channel.error());
  }

  std::optional<ExitStatus> status;
  for (;;) {
    Result<std::optional<ExitStatus>> polled = child.try_wait();
    if (!polled.ok()) return fail("cannot wait for " + name + ": " + polled.error());
    status = *polled;
    if (status) break;
    if (elapsed() >= limit) {
      stop_child();
      return fail(name + " did not finish within " + limit_text + " and was stopped");
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // Each stream gets what is left of the limit, counted from the start of the call.
  auto remaining = [&] { return std::max<Clock::duration>(limit - elapsed(), Clock::duration{}); };
  const std::string still_open =
      name + " exited, but its output was still open after " + limit_text;
  std::optional<std::string> stdout_bytes = receive(stdout_channel.value(), remaining());
  if (!stdout_bytes) return fail(still_open);
  std::optional<std::string> stderr_bytes = receive(stderr_channel.value(), remaining());
  if (!stderr_bytes) return fail(still_open);

  const auto as_text = [text](const std::string& bytes) {
    return decode_utf8_lossy(text == ChildText::Utf8 ? bytes : console_output_text(bytes));
  };
  return ChildOutput{status->code, as_text(*stdout_bytes), as_text(*stderr_bytes)};
}

}  // namespace pellix
