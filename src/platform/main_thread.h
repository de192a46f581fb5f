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
// this returns without waiting. A task still queued when the loop has ended never runs and is
// never destroyed: it must not own anything whose release matters at exit.
void post_to_main_thread(runtime::Task task);

// Runs `f(*object)` on the main thread if `object` still exists by then. The weak handle is
// locked there, never on the calling thread, so the object is only ever kept alive, and
// released, on the main thread.
template <class T, class F>
void post_to_main_thread(std::weak_ptr<T> object, F&& f) {
  post_to_main_thread([object = std::move(object), f = std::forward<F>(f)]() mutable {
    if (const std::shared_ptr<T> live = object.lock()) f(*live);
  });
}

}  // namespace kestrin::platform
