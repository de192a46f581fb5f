// The main thread: GTK and WebKit are touched only there. Other threads hand work to it.
#pragma once

#include <memory>
#include <utility>

#include "runtime/task.h"

namespace kestrin::platform {

// True on the thread that started the process (the one that runs the GLib main loop).
bool on_main_thread() noexcept;

// Aborts with a message when called off the main thread. Every function that touches GTK or
// WebKit begins with it.
void assert_main_thread() noexcept;

// Runs `task` on the main thread: at once when called there; from any other thread it is queued
// on the default main context (an idle source of default priority, run by the main loop) and
// this returns true without waiting. Once the queue is closed (the program is ending) the task
// is destroyed without running, on the calling thread, and this returns false: a task must be
// safe to destroy on any thread, and whoever waits for it learns at once that it will not run
// (a dropped one-shot sender closes its channel).
bool post_to_main_thread(runtime::Task task);

// Closes the queue: the tasks still in it are destroyed without running, here, and later posts
// are refused. Called on the main thread when the program ends, after its main loop.
void close_main_thread_queue();

// Runs `f(*object)` on the main thread if `object` still exists by then. The weak handle is
// locked there, never on the calling thread, so the object is only ever kept alive, and
// released, on the main thread.
template <class T, class F>
bool post_to_main_thread(std::weak_ptr<T> object, F&& f) {
  return post_to_main_thread([object = std::move(object), f = std::forward<F>(f)]() mutable {
    if (const std::shared_ptr<T> live = object.lock()) f(*live);
  });
}

}  // namespace kestrin::platform
