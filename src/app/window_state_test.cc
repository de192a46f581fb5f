/*
 * Checks the window-state store with real GTK windows and a temporary folder made for each test.
 * Restoring is judged by the window's default size and position, saving by waiting until the file
 * holds the expected state. A store reads its file only when constructed, so a case that needs a
 * saved state writes the file first and builds a new store after it.
 */
#include "app/window_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/files.h"
#include "platform/data_dir.h"
#include "platform/gui_test_support.h"

namespace kestrin::app {
namespace {

class WindowStateTest : public platform::testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here as
    // well.
    if (IsSkipped()) return;
    platform::GCharPtr folder(g_dir_make_tmp("kestrin-window-state-XXXXXX", nullptr));
    ASSERT_TRUE(folder);
    folder_ = std::string(folder.view());
    path_ = folder_ + "/" + WindowStateStore::kFileName;
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp; folder_ can then still be empty, with
    // nothing to remove.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  static std::pair<int, int> default_size(GtkWindow* window) {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    return {width, height};
  }

  // GTK keeps its own reference to a toplevel window, so letting go of the pointer does not close
  // it: the tests call gtk_widget_destroy themselves.
  static platform::GObjectPtr<GtkWindow> new_window() {
    return platform::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  }

  std::string folder_;
  std::string path_;
};

TEST_F(WindowStateTest, RestoresTheSavedSizeOrTheDefault) {
  {
    auto window = new_window();
    WindowStateStore store(path_);
    store.restore(window.get());
    EXPECT_EQ(default_size(window.get()), std::make_pair(1280, 860));
    gtk_widget_destroy(GTK_WIDGET(window.get()));
  }
  policy::WindowState saved;
  saved.width = 1000;
  saved.height = 700;
  ASSERT_TRUE(files::write_file_replacing(path_, policy::write_window_state(saved)));
  {
    auto window = new_window();
    WindowStateStore store(path_);
    store.restore(window.get());
    EXPECT_EQ(default_size(window.get()), std::make_pair(1000, 700));
    gtk_widget_destroy(GTK_WIDGET(window.get()));
  }
  // A damaged file is ignored.
  ASSERT_TRUE(files::write_file_replacing(path_, "width=garbage"));
  {
    auto window = new_window();
    WindowStateStore store(path_);
    store.restore(window.get());
    EXPECT_EQ(default_size(window.get()), std::make_pair(1280, 860));
    gtk_widget_destroy(GTK_WIDGET(window.get()));
  }
}

// A file written for other monitors (or by hand) never puts the window out of sight or makes it
// larger than the screen.
TEST_F(WindowStateTest, RestoresAnAbsurdStateWithinTheMonitor) {
  // Size and position are both far out of range: the size has to come down to exactly the work
  // area, and the position has to come back near the screen's origin.
  ASSERT_TRUE(files::write_file_replacing(
      path_, "width=32767\nheight=32767\nx=-32768\ny=-32768\nmaximized=0\n"));
  auto window = new_window();
  WindowStateStore store(path_);
  store.restore(window.get());
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  ASSERT_NE(monitor, nullptr);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  EXPECT_EQ(default_size(window.get()), std::make_pair(area.width, area.height));
  gtk_widget_show(GTK_WIDGET(window.get()));
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.get())); }));
  int x = 0;
  int y = 0;
  gtk_window_get_position(window.get(), &x, &y);
  // The bounds leave some slack for where the window ends up: an x of -20 would pass, the stored
  // -32768 would not.
  EXPECT_GT(x, -100);
  EXPECT_GT(y, -40);
  gtk_widget_destroy(GTK_WIDGET(window.get()));
}

TEST_F(WindowStateTest, SavesTheSizeAfterTheWindowChanges) {
  auto window = new_window();
  WindowStateStore store(path_);
  store.restore(window.get());
  store.watch(window.get());
  gtk_widget_show(GTK_WIDGET(window.get()));
  gtk_window_resize(window.get(), 900, 650);
  // Reads the file afresh on each call and gives nothing while it is missing or does not parse, so
  // it can be polled before the first save.
  const auto saved = [&]() -> std::optional<policy::WindowState> {
    const std::optional<std::string> text = files::read_small_file(path_);
    return text ? policy::read_window_state(*text) : std::nullopt;
  };
  // The save comes from a timer of 500 ms started by the first change, and it writes the state
  // current when it fires. An earlier size may be saved first, so the wait is for the exact
  // numbers.
  ASSERT_TRUE(run_until([&] {
    const auto state = saved();
    return state && state->width == 900 && state->height == 650;
  }));
  EXPECT_FALSE(saved()->maximized);
  // The temporary name is renamed onto the real one, so a finished save leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));

  // Full screen (as the display server reports it; there is no window manager here to make it
  // so): the screen's size is not saved, and the size from before stays.
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  event->window_state.window =
      GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window.get()))));
  event->window_state.changed_mask = GDK_WINDOW_STATE_FULLSCREEN;
  event->window_state.new_window_state = GDK_WINDOW_STATE_FULLSCREEN;
  gboolean handled = FALSE;
  // The emission runs the store's handler before it returns, so the store already counts the
  // window as full screen when the resize below arrives.
  g_signal_emit_by_name(window.get(), "window-state-event", event, &handled);
  gdk_event_free(event);
  gtk_window_resize(window.get(), 1500, 1100);
  ASSERT_TRUE(run_until([&] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window.get(), &width, &height);
    return width == 1500 && height == 1100;
  }));
  // Nothing to wait for but the save's delay (half a second) passing without a save.
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  // A save started by the resize would fire after 500 ms, so 800 ms leaves 300 ms to spare before
  // the file is read again.
  ASSERT_TRUE(run_until([&] { return std::chrono::steady_clock::now() >= later; }));
  EXPECT_EQ(saved()->width, 900);
  EXPECT_EQ(saved()->height, 650);
  gtk_widget_destroy(GTK_WIDGET(window.get()));
}

}  // namespace
}  // namespace kestrin::app
