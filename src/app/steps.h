// How the parts run work that spans threads without any thread waiting for another.
//
// A part's work alternates between the main thread (GTK, WebKit, the cookie store, the state it
// applies) and the workers (network requests): each step ends by handing the next one over
// (Steps), and an answer that may never come is bounded by a timer (FirstAnswer, answer_within).
// Tests run both kinds of step inline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/main_thread.h"
#include "runtime/task.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"

namespace kestrin::app {

struct Steps {
  // Runs a blocking step on a worker. A step that is dropped (the program is ending) never runs.
  std::function<void(runtime::Task)> on_worker;
  // Runs a step on the main thread: at once when called there.
  std::function<void(runtime::Task)> on_main;

  static Steps of(runtime::ThreadPool& pool) {
    return Steps{
        .on_worker = [&pool](runtime::Task task) { pool.post(std::move(task)); },
        .on_main = [](runtime::Task task) { platform::post_to_main_thread(std::move(task)); }};
  }
  // Both kinds run at once, on the calling thread.
  static Steps inline_for_testing() {
    const auto now = [](runtime::Task task) { task(); };
    return Steps{.on_worker = now, .on_main = now};
  }
};

// A callback that counts once: copies share it, the first call goes through and every later
// call is dropped. For an answer that either its source or a time limit gives. Main thread.
template <class... Args>
class FirstAnswer {
 public:
  explicit FirstAnswer(std::function<void(Args...)> answer)
      : answer_(std::make_shared<std::function<void(Args...)>>(std::move(answer))) {}

  void operator()(Args... args) const {
    if (!*answer_) return;
    const std::function<void(Args...)> answer = std::exchange(*answer_, nullptr);
    answer(std::move(args)...);
  }
  bool answered() const { return !*answer_; }

 private:
  std::shared_ptr<std::function<void(Args...)>> answer_;
};

// Gives `answer` the `fallback` arguments on the main thread after `patience`, unless it was
// answered before. Without timers (tests) nothing is bounded.
template <class... Args, class... Fallback>
void answer_within(runtime::Timers* timers, std::chrono::milliseconds patience,
                   const FirstAnswer<Args...>& answer, Fallback... fallback) {
  if (!timers) return;
  timers->after(patience, [answer, fallback...] {
    platform::post_to_main_thread([answer, fallback...] { answer(fallback...); });
  });
}

}  // namespace kestrin::app
