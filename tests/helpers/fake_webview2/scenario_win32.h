// A scenario: steps played one after another from the message loop. A step does what the page
// or the user would do, waits for the window's answer (each wait has a generous time-out, after
// which the step is logged as failed and the next one starts) and logs its checks on it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fake_webview2 {

struct Step {
  std::string waits_for;           // named in the failure when the answer never comes
  std::function<void()> act;       // what the page or the user does; may be empty
  std::function<bool()> answered;  // the window's answer is there; empty: at once
  std::function<void()> check;     // logs the checks on the answer; may be empty
  ULONGLONG time_out_ms = 60000;
};

class Scenario {
 public:
  void add(Step step) { steps_.push_back(std::move(step)); }
  // Plays the steps, logs "done" after the last, then runs `after_done` (what ends the program,
  // when the scenario ends with that).
  void play(std::function<void()> after_done);

 private:
  void tick();

  std::vector<Step> steps_;
  std::function<void()> after_done_;
  std::size_t next_ = 0;
  bool waiting_ = false;
  bool finished_ = false;
  ULONGLONG deadline_ = 0;
};

}  // namespace fake_webview2
