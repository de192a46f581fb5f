// Task: a move-only `void()` callable, the unit of work of the worker pool and the timers.
//
// Unlike std::function, a Task can own move-only state (a one-shot sender, a unique_ptr), so a
// piece of work carries everything it needs and releases it when it runs or is dropped.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace kestrin::runtime {

class Task {
 public:
  Task() = default;

  // Wraps any callable that can be called with no arguments; its result is discarded.
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, Task> && std::invocable<std::remove_cvref_t<F>&>)
      Task(F&& f)  // NOLINT: implicit so that `pool.post([] { ... })` reads naturally
      : impl_(std::make_unique<Model<std::remove_cvref_t<F>>>(std::forward<F>(f))) {}

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() = default;

  // False for a default-constructed or moved-from Task.
  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Runs the callable. The Task must not be empty.
  void operator()() { impl_->run(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : fn(std::forward<G>(g)) {}
    void run() override { static_cast<void>(fn()); }
    F fn;
  };

  std::unique_ptr<Concept> impl_;
};

}  // namespace kestrin::runtime
