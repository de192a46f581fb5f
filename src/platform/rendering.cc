#include "platform/rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string_view>

#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::platform {
namespace {

// Mesa names its software device with this extension; a GPU's device has a DRM one instead.
constexpr std::string_view kSoftwareDevice = "EGL_MESA_device_software";

bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

template <typename F>
F egl_function(const char* name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

// The EGL display of `display`'s native connection, or EGL_NO_DISPLAY.
EGLDisplay egl_display_of(GdkDisplay* display) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_platform_base")) return EGL_NO_DISPLAY;
  const auto get_display =
      egl_function<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  if (!get_display) return EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && has_extension(client, "EGL_EXT_platform_x11")) {
    return get_display(EGL_PLATFORM_X11_EXT, gdk_x11_display_get_xdisplay(display), nullptr);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display) && has_extension(client, "EGL_EXT_platform_wayland")) {
    return get_display(EGL_PLATFORM_WAYLAND_EXT, gdk_wayland_display_get_wl_display(display),
                       nullptr);
  }
#endif
  return EGL_NO_DISPLAY;
}

}  // namespace

bool gl_renders_in_software(GdkDisplay* display) {
  assert_main_thread();
  if (!display) return false;
  const EGLDisplay egl = egl_display_of(display);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) {
    log::debug("rendering: no EGL display to ask about its device");
    return false;
  }
  const auto query_display =
      egl_function<PFNEGLQUERYDISPLAYATTRIBEXTPROC>("eglQueryDisplayAttribEXT");
  const auto query_device = egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  EGLAttrib device = 0;
  if (!query_display || !query_device || !query_display(egl, EGL_DEVICE_EXT, &device) ||
      device == 0) {
    log::debug("rendering: the EGL display does not tell its device");
    return false;
  }
  return has_extension(query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS),
                       kSoftwareDevice);
}

void choose_rendering(WebKitSettings* settings, GdkDisplay* display) {
  assert_main_thread();
  if (!gl_renders_in_software(display)) return;
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Set for the program, above what the desktop says (XSETTINGS): a later change of the
  // desktop's choice does not bring the fading scrollbars back. WebKit hands the value to its
  // web processes, the ones already running included.
  if (GtkSettings* gtk = gtk_settings_get_for_screen(gdk_display_get_default_screen(display))) {
    g_object_set(gtk, "gtk-overlay-scrolling", FALSE, nullptr);
  }
}

}  // namespace kestrin::platform
