// The main thread: GTK and WebKit are touched only there. Other threads hand work to it.
#pragma once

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

}  // namespace kestrin::platform
