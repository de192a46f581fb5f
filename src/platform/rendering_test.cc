// The choice of hardware acceleration. The private Xvfb of the tests has no GPU, so Mesa serves
// its EGL display with the software rasterizer wherever the test runs.
#include "platform/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gobject_ptr.h"
#include "platform/gui_test_support.h"

namespace kestrin::platform {
namespace {

class RenderingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether the display is the tests' own Xvfb: decided before the first test opens one.
    static const bool private_server = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    if (!testing::ensure_display()) GTEST_SKIP() << "no display available";
    private_server_ = private_server;
    display_ = gdk_display_get_default();
  }

  static WebKitHardwareAccelerationPolicy chosen_policy(GdkDisplay* display) {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    choose_hardware_acceleration(settings.get(), display);
    return webkit_settings_get_hardware_acceleration_policy(settings.get());
  }

  bool private_server_ = false;
  GdkDisplay* display_ = nullptr;
};

TEST_F(RenderingTest, XvfbRendersInSoftwareSoAccelerationIsOff) {
  if (!private_server_) GTEST_SKIP() << "the display is not the tests' own Xvfb";
  EXPECT_TRUE(gl_renders_in_software(display_));
  // Asked again, with the EGL display initialised by then, the answer stays.
  EXPECT_TRUE(gl_renders_in_software(display_));
  EXPECT_EQ(chosen_policy(display_), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST_F(RenderingTest, AccelerationStaysWebKitsWhereTheGlIsNotSoftware) {
  const auto untouched = [] {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    return webkit_settings_get_hardware_acceleration_policy(settings.get());
  }();
  ASSERT_NE(untouched, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No display: nothing is known, nothing changes.
  EXPECT_FALSE(gl_renders_in_software(nullptr));
  EXPECT_EQ(chosen_policy(nullptr), untouched);
  // On any display, the policy follows the answer.
  EXPECT_EQ(chosen_policy(display_) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
            gl_renders_in_software(display_));
}

}  // namespace
}  // namespace kestrin::platform
