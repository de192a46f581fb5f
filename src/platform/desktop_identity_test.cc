// The program's desktop identity: WM_CLASS parts, application name and the window icon, found
// in the icon folder of the bundle that holds the program. Needs a display (started when none).
#include "platform/desktop_identity.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/gobject_ptr.h"
#include "platform/gui_test_support.h"

namespace kestrin::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "test.kestrin.IdentityTest";

class DesktopIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ensure_display()) GTEST_SKIP() << "no display available";
    std::string tmpl = (fs::temp_directory_path() / "kestrin-identity-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // A bundle folder holding bin/kestrin and the icon at share/icons/hicolor/48x48/apps.
  fs::path make_bundle(const std::string& name) {
    const fs::path bundle = root_ / name;
    fs::create_directories(bundle / "bin");
    const fs::path apps = bundle / "share/icons/hicolor/48x48/apps";
    fs::create_directories(apps);
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48));
    gdk_pixbuf_fill(pixbuf.get(), 0x263d51ff);
    const std::string file = (apps / (std::string(kAppId) + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr));
    return bundle;
  }

  static int times_in_search_path(const fs::path& dir) {
    gchar** raw = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &raw, &count);
    const GStrvPtr path(raw);
    int found = 0;
    for (gint i = 0; i < count; ++i) found += dir == path.get()[i] ? 1 : 0;
    return found;
  }

  fs::path root_;
};

TEST_F(DesktopIdentityTest, NamesTheWindowsAfterTheIdAndFindsTheBundlesIcon) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  ASSERT_FALSE(gtk_icon_theme_has_icon(theme, kAppId));

  // Run from a build folder: no bundle, so no icon folder is added.
  const fs::path build = root_ / "build/src/app";
  fs::create_directories(build);
  use_desktop_identity(kAppId, "Kestrin", (build / "kestrin").string());
  EXPECT_STREQ(g_get_prgname(), kAppId);
  EXPECT_STREQ(gdk_get_program_class(), kAppId);
  EXPECT_STREQ(g_get_application_name(), "Kestrin");
  EXPECT_STREQ(gtk_window_get_default_icon_name(), kAppId);
  EXPECT_FALSE(gtk_icon_theme_has_icon(theme, kAppId));
  EXPECT_EQ(application_icon_file(kAppId), "");

  // Run from a bundle: its share/icons joins the search path, once however often it is asked.
  const fs::path bundle = make_bundle("kestrin");
  use_desktop_identity(kAppId, "Kestrin", (bundle / "bin/kestrin").string());
  use_desktop_identity(kAppId, "Kestrin", (bundle / "bin/kestrin").string());
  EXPECT_EQ(times_in_search_path(bundle / "share/icons"), 1);
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, kAppId));
  EXPECT_STREQ(g_get_application_name(), "Kestrin");
  // The notifications' icon is the bundle's file.
  EXPECT_EQ(application_icon_file(kAppId),
            (bundle / "share/icons/hicolor/48x48/apps" / (std::string(kAppId) + ".png")).string());

  GErrorPtr error;
  auto icon = GObjectPtr<GdkPixbuf>::adopt(
      gtk_icon_theme_load_icon(theme, kAppId, 48, GTK_ICON_LOOKUP_FORCE_SIZE, error.out()));
  ASSERT_TRUE(icon) << error.message();
  EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), 48);
}

TEST_F(DesktopIdentityTest, AddsNoFolderThatDoesNotExist) {
  const fs::path bundle = root_ / "empty";
  fs::create_directories(bundle / "bin");
  use_desktop_identity(kAppId, "Kestrin", (bundle / "bin/kestrin").string());
  EXPECT_EQ(times_in_search_path(bundle / "share/icons"), 0);
}

}  // namespace
}  // namespace kestrin::platform
