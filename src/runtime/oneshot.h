// A one-shot reply: one value, sent at most once, awaited for a limited time.
//
//   auto [tx, rx] = oneshot<bool>();
//   post_to_main_thread([tx = std::move(tx)]() mutable { std::move(tx).send(true); });
//   Result<bool, OneShotError> answer = rx.wait_for(std::chrono::seconds(30));
//
// The sender is move-only and used up by send(). Dropping it without sending closes the reply,
// which ends the wait at once with kClosed; so a task that is dropped before it runs (the pool
// shuts down, say) answers "closed" rather than leaving the waiter to time out.
//
// Where several callbacks may answer and only the first should count, wrap the sender in a
// SharedReply: copies of it share the one sender, and only the first send() goes through.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"
#include "runtime/deadline.h"

namespace kestrin::runtime {

enum class OneShotError {
  kTimedOut,  // the time ran out before an answer came
  kClosed,    // the sender was dropped without an answer, or the answer was already taken
};

namespace oneshot_internal {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;      // guarded by mutex
  bool sender_done = false;    // guarded by mutex: sent, or dropped without sending
  bool receiver_alive = true;  // guarded by mutex
};

}  // namespace oneshot_internal

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Delivers the answer and uses up the sender: `std::move(tx).send(value)`. Returns false, and
  // destroys the value, when the receiver is gone or the sender was already used.
  bool send(T value) && {
    if (!state_) return false;
    const std::shared_ptr<oneshot_internal::State<T>> state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (!state->receiver_alive) return false;
      state->value.emplace(std::move(value));
    }
    state->changed.notify_all();
    return true;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();

  explicit OneShotSender(std::shared_ptr<oneshot_internal::State<T>> state)
      : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_done = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<oneshot_internal::State<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { release(); }

  // Waits at most `timeout` for the answer and takes it. An answer already sent is taken at
  // once, even with a zero timeout. `Clock::duration::max()` waits without limit.
  Result<T, OneShotError> wait_for(Clock::duration timeout) {
    if (!state_) return Err{OneShotError::kClosed};
    const Clock::time_point deadline = deadline_after(timeout);
    std::unique_lock lock(state_->mutex);
    const bool done = state_->changed.wait_until(
        lock, deadline, [this] { return state_->value.has_value() || state_->sender_done; });
    if (!done) return Err{OneShotError::kTimedOut};
    if (!state_->value) return Err{OneShotError::kClosed};
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();

  explicit OneShotReceiver(std::shared_ptr<oneshot_internal::State<T>> state)
      : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
    }
    state_.reset();
    // `dropped` is destroyed here, outside the lock.
  }

  std::shared_ptr<oneshot_internal::State<T>> state_;
};

// Makes a one-shot reply: the sending end and the receiving end.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<oneshot_internal::State<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// A OneShotSender shared by several possible answerers. Copies share the one sender; the first
// send() through any copy takes it out under a lock and delivers, every later one fails. When
// the last copy goes without any send, the reply is closed.
template <class T>
class SharedReply {
 public:
  explicit SharedReply(OneShotSender<T> sender)
      : slot_(std::make_shared<Slot>(std::move(sender))) {}

  // True when this call delivered the answer; false when another answer came first, the
  // receiver is gone, or this SharedReply was moved from.
  bool send(T value) const {
    if (!slot_) return false;
    std::optional<OneShotSender<T>> sender;
    {
      std::lock_guard lock(slot_->mutex);
      sender.swap(slot_->sender);
    }
    if (!sender) return false;
    return std::move(*sender).send(std::move(value));
  }

 private:
  struct Slot {
    explicit Slot(OneShotSender<T> s) : sender(std::move(s)) {}
    std::mutex mutex;
    std::optional<OneShotSender<T>> sender;  // guarded by mutex
  };

  std::shared_ptr<Slot> slot_;
};

}  // namespace kestrin::runtime
