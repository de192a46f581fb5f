// The owning wrappers, the hand-over to the main thread and the data-folder files. No display.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/data_dir.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

namespace kestrin::platform {
namespace {

guint ref_count(gpointer object) {
  return static_cast<guint>(g_atomic_int_get(&static_cast<GObject*>(object)->ref_count));
}

TEST(GObjectPtr, AdoptTakesOverRetainAddsAndSinksFloatingReferences) {
  GObject* plain = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(plain);  // the test's own reference, to watch the count
  {
    auto adopted = GObjectPtr<GObject>::adopt(plain);
    EXPECT_EQ(ref_count(plain), 2u);
    auto retained = GObjectPtr<GObject>::retain(plain);
    EXPECT_EQ(ref_count(plain), 3u);
    GObjectPtr<GObject> moved = std::move(retained);
    EXPECT_FALSE(retained);
    EXPECT_EQ(moved.get(), plain);
    EXPECT_EQ(ref_count(plain), 3u);
  }
  EXPECT_EQ(ref_count(plain), 1u);
  g_object_unref(plain);

  // A floating reference (how GTK 3 widgets start) is claimed, not added to.
  auto* floating = static_cast<GObject*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  gpointer watch = floating;
  g_object_add_weak_pointer(floating, &watch);
  {
    auto owned = GObjectPtr<GObject>::retain(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(ref_count(floating), 1u);
  }
  EXPECT_EQ(watch, nullptr);
}

TEST(ScopedSignal, DisconnectsWhenItGoesAndSurvivesItsInstance) {
  GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  int calls = 0;
  const auto handler =
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); });
  {
    ScopedSignal connection(object, "notify", handler, &calls);
    g_signal_emit_by_name(object, "notify", nullptr);
    EXPECT_EQ(calls, 1);
    ScopedSignal moved = std::move(connection);
    g_signal_emit_by_name(object, "notify", nullptr);
    EXPECT_EQ(calls, 2);
  }
  g_signal_emit_by_name(object, "notify", nullptr);
  EXPECT_EQ(calls, 2);
  // The instance goes first; the connection then has nothing left to do.
  ScopedSignal outlived(object, "notify", handler, &calls);
  g_object_unref(object);
}

TEST(MainThread, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
  EXPECT_TRUE(on_main_thread());
  std::vector<int> order;
  bool all_on_main = true;
  std::thread worker([&] {
    EXPECT_FALSE(on_main_thread());
    for (int i = 0; i < 5; ++i) {
      post_to_main_thread([&order, &all_on_main, i] {
        all_on_main = all_on_main && on_main_thread();
        order.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // queued for the loop, not run by the worker
  while (order.size() < 5) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main);
  // Posted from the main thread itself, a task runs at once.
  bool ran = false;
  post_to_main_thread([&ran] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(DataDir, IsTheUserDataFolderJoinedWithTheApplicationIdentifier) {
  EXPECT_EQ(data_dir("test.kestrin.Kestrin"),
            std::string(g_get_user_data_dir()) + "/test.kestrin.Kestrin");
}

}  // namespace
}  // namespace kestrin::platform
