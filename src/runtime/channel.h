// An unbounded first-in first-out channel with any number of senders and one receiver.
//
//   auto [tx, rx] = channel<std::string>();
//
// Senders are copied freely (each copy counts); the Receiver is move-only. Items arrive in the
// order in which send() calls took effect; items from one sender keep that sender's order. The
// channel is closed for the receiver when every sender is gone, and recv() then gives nothing
// once the queue is drained; this is how a receiving task learns it should end. The channel is
// closed for senders when the Receiver is gone: send() fails and what was still queued is
// destroyed.
//
// Items are moved in and out and destroyed outside the channel's lock, so an item's destructor
// may use the channel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"
#include "runtime/deadline.h"

namespace kestrin::runtime {

enum class RecvError {
  kEmpty,     // try_recv: nothing is queued, but a sender is still alive
  kTimedOut,  // recv_for: the time ran out first
  kClosed,    // every sender is gone and nothing is queued
};

namespace channel_internal {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;         // guarded by mutex
  std::size_t senders = 1;     // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
};

}  // namespace channel_internal

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      add_sender();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues `item` for the receiver. Returns false, and destroys the item, when the Receiver is
  // gone (or this Sender was moved from).
  bool send(T item) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(item));
    }
    state_->changed.notify_one();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Sender(std::shared_ptr<channel_internal::State<T>> state) : state_(std::move(state)) {}

  void add_sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_internal::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Blocks until an item is queued and takes it. Gives nothing when every sender is gone and
  // the queue is drained (or this Receiver was moved from).
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return ready(); });
    return take();
  }

  // Takes the next item without blocking.
  Result<T, RecvError> try_recv() {
    if (!state_) return Err{RecvError::kClosed};
    std::unique_lock lock(state_->mutex);
    if (!ready()) return Err{RecvError::kEmpty};
    return to_result(take());
  }

  // As recv(), but gives up after `timeout` with kTimedOut.
  Result<T, RecvError> recv_for(Clock::duration timeout) {
    if (!state_) return Err{RecvError::kClosed};
    const Clock::time_point deadline = deadline_after(timeout);
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_until(lock, deadline, [this] { return ready(); })) {
      return Err{RecvError::kTimedOut};
    }
    return to_result(take());
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Receiver(std::shared_ptr<channel_internal::State<T>> state) : state_(std::move(state)) {}

  // Both require the state's lock.
  bool ready() const { return !state_->queue.empty() || state_->senders == 0; }
  std::optional<T> take() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return item;
  }

  static Result<T, RecvError> to_result(std::optional<T> item) {
    if (!item) return Err{RecvError::kClosed};
    return std::move(*item);
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
    // `dropped` is destroyed here, outside the lock.
  }

  std::shared_ptr<channel_internal::State<T>> state_;
};

// Makes a channel with one Sender (copy it for more) and its Receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<channel_internal::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrin::runtime
