/*
 * Plays a Scenario's steps on the UI queue's 50 ms tick. Each tick either keeps waiting on the
 * current step's answered until its deadline, or finishes that step (its check, or a time-out
 * failure) and starts the next step's act. After the last step it logs done and runs after_done
 * once; with no steps, the first tick does this.
 */
#include "scenario_win32.h"

#include "check_log_win32.h"
#include "ui_queue_win32.h"

namespace fake_webview2 {

void Scenario::play(std::function<void()> after_done) {
  after_done_ = std::move(after_done);
  start_ticks(50, [this] { tick(); });
}

void Scenario::tick() {
  if (finished_) return;
  if (waiting_) {
    Step& step = steps_[next_];
    // A step without answered counts as answered on the next tick. On a time-out its check is
    // skipped and the scenario still moves on.
    if (step.answered && !step.answered()) {
      if (GetTickCount64() < deadline_) return;
      log_fail("no answer within " + std::to_string(step.time_out_ms / 1000) +
               " s: " + step.waits_for);
    } else if (step.check) {
      step.check();
    }
    waiting_ = false;
    ++next_;
  }
  if (next_ == steps_.size()) {
    finished_ = true;
    log_line("done");
    if (after_done_) after_done_();
    return;
  }
  Step& step = steps_[next_];
  waiting_ = true;
  deadline_ = GetTickCount64() + step.time_out_ms;
  if (step.act) step.act();
}

}  // namespace fake_webview2
