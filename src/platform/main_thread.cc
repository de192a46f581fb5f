#include "platform/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrin::platform {
namespace {

// Set while the process starts, before main() and before any other thread exists.
const std::thread::id main_thread_id = std::this_thread::get_id();

// Tasks for the main thread, in the order they were posted. The hand-over goes through a lock
// of our own (GLib's internal locks are invisible to the thread sanitizer); the main loop is
// only woken through an idle source, which always runs on the thread that iterates the default
// context. Never freed: tasks still queued when the loop has ended are simply never run.
struct Queue {
  std::mutex mutex;
  std::deque<runtime::Task> tasks;  // guarded by mutex
  bool wake_pending = false;        // guarded by mutex: an idle source is attached
  bool closed = false;              // guarded by mutex: the program is ending
};

Queue& queue() {
  static Queue* const shared = new Queue;
  return *shared;
}

gboolean run_queued(gpointer) {
  Queue& q = queue();
  for (;;) {
    runtime::Task task;
    {
      std::lock_guard lock(q.mutex);
      if (q.tasks.empty()) {
        q.wake_pending = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
}

}  // namespace

bool on_main_thread() noexcept { return std::this_thread::get_id() == main_thread_id; }

void assert_main_thread() noexcept {
  if (!on_main_thread()) {
    std::fputs("Kestrin: GTK or WebKit used off the main thread\n", stderr);
    std::abort();
  }
}

bool post_to_main_thread(runtime::Task task) {
  if (!task) return false;
  Queue& q = queue();
  bool wake = false;
  {
    std::lock_guard lock(q.mutex);
    if (q.closed) return false;  // the task goes as this returns
    if (!on_main_thread()) {
      q.tasks.push_back(std::move(task));
      wake = !std::exchange(q.wake_pending, true);
    }
  }
  if (task) {  // on the main thread: run it now
    task();
    return true;
  }
  // Not g_main_context_invoke_full: from a thread without a context of its own it runs the
  // function right there whenever the default context happens not to be owned at that moment
  // (before the loop runs, or between two iterations).
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, nullptr, nullptr);
  return true;
}

void close_main_thread_queue() {
  assert_main_thread();
  Queue& q = queue();
  std::deque<runtime::Task> dropped;
  {
    std::lock_guard lock(q.mutex);
    q.closed = true;
    dropped.swap(q.tasks);
  }
  // Destroyed here, outside the lock: what they own may post (and be refused) in turn.
}

}  // namespace kestrin::platform
