// The choice of rendering. The private Xvfb of the tests has no GPU, so Mesa serves its EGL
// display with the software rasterizer wherever the test runs.
#include "platform/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gobject_ptr.h"
#include "platform/gui_test_support.h"

namespace kestrin::platform {
namespace {

class RenderingTest : public testing::WebViewTest {
 protected:
  void SetUp() override {
    // Whether the display is the tests' own Xvfb: decided before the first test opens one.
    static const bool private_server = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    private_server_ = private_server;
    display_ = gdk_display_get_default();
    gtk_ = gtk_settings_get_for_screen(gdk_display_get_default_screen(display_));
  }

  // The program-wide setting goes back to the desktop's for the tests after this one.
  void TearDown() override {
    if (gtk_) gtk_settings_reset_property(gtk_, "gtk-overlay-scrolling");
  }

  bool overlay_scrolling() const {
    gboolean on = FALSE;
    g_object_get(gtk_, "gtk-overlay-scrolling", &on, nullptr);
    return on != FALSE;
  }

  static WebKitHardwareAccelerationPolicy chosen_policy(GdkDisplay* display) {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    choose_rendering(settings.get(), display);
    return webkit_settings_get_hardware_acceleration_policy(settings.get());
  }

  // The width the page loses to its vertical scrollbar, in a window of 400 x 300 pixels showing
  // a page five times as tall, in a web process of its own started now: 0 for overlay
  // scrollbars, which are drawn over the page. The view's settings go through choose_rendering
  // when `chosen`.
  std::string scrollbar_width(bool chosen) {
    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    if (chosen) choose_rendering(settings.get(), display_);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "settings", settings.get(), nullptr));
    auto window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 400, 300);
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
    gtk_widget_show_all(window.get());
    std::string width = "not loaded";
    if (load_html_and_wait(view, "<body style='margin:0'><div style='height:1500px'></div>",
                           "https://app.kestrin.test/")) {
      width = run_js(view,
                     "for (let i = 0; i < 250 && innerWidth !== 400; ++i) {"
                     "  await new Promise((resolve) => setTimeout(resolve, 20));"
                     "}"
                     "return innerWidth === 400 ? innerWidth - document.documentElement.clientWidth"
                     "                          : 'window width ' + innerWidth;");
    }
    gtk_widget_destroy(window.get());
    return width;
  }

  bool private_server_ = false;
  GdkDisplay* display_ = nullptr;
  GtkSettings* gtk_ = nullptr;
};

TEST_F(RenderingTest, XvfbRendersInSoftwareSoAccelerationAndOverlayScrollingAreOff) {
  if (!private_server_) GTEST_SKIP() << "the display is not the tests' own Xvfb";
  EXPECT_TRUE(gl_renders_in_software(display_));
  // Asked again, with the EGL display initialised by then, the answer stays.
  EXPECT_TRUE(gl_renders_in_software(display_));
  ASSERT_TRUE(overlay_scrolling()) << "GTK's default, unless the environment turned it off";
  EXPECT_EQ(chosen_policy(display_), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_FALSE(overlay_scrolling());
}

TEST_F(RenderingTest, RenderingStaysWebKitsAndTheDesktopsWhereTheGlIsNotSoftware) {
  const auto untouched = [] {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    return webkit_settings_get_hardware_acceleration_policy(settings.get());
  }();
  ASSERT_NE(untouched, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const bool desktops_scrolling = overlay_scrolling();
  // No display: nothing is known, nothing changes.
  EXPECT_FALSE(gl_renders_in_software(nullptr));
  EXPECT_EQ(chosen_policy(nullptr), untouched);
  EXPECT_EQ(overlay_scrolling(), desktops_scrolling);
  // On any display, both follow the answer.
  const bool software = gl_renders_in_software(display_);
  EXPECT_EQ(chosen_policy(display_) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, software);
  EXPECT_EQ(overlay_scrolling(), software ? false : desktops_scrolling);
}

// What the web process makes of the setting: the page of a view set up by choose_rendering on
// the tests' display has a classic scrollbar beside it; with the desktop's overlay scrolling
// (GTK's default) the same page has none.
TEST_F(RenderingTest, PagesGetClassicScrollbarsWhereTheGlIsSoftware) {
  if (!private_server_) GTEST_SKIP() << "the display is not the tests' own Xvfb";
  if (std::getenv("GTK_OVERLAY_SCROLLING")) GTEST_SKIP() << "GTK_OVERLAY_SCROLLING is set";
  struct Case {
    const char* rendering;
    bool chosen;
    bool beside;  // the scrollbar takes width from the page
  };
  for (const Case& c : {Case{"chosen for the software GL", true, true},
                        Case{"left to the desktop", false, false}}) {
    gtk_settings_reset_property(gtk_, "gtk-overlay-scrolling");
    ASSERT_TRUE(overlay_scrolling());
    const std::string width = scrollbar_width(c.chosen);
    if (c.beside) {
      // The GTK theme's scrollbar, 21 pixels wide in Adwaita.
      EXPECT_GT(std::atoi(width.c_str()), 0) << c.rendering << ": " << width;
    } else {
      EXPECT_EQ(width, "0") << c.rendering;
    }
  }
}

}  // namespace
}  // namespace kestrin::platform
