// How the web view draws: composited on the GPU where there is one, without compositing where
// the only GL is a software rasterizer.
//
// WebKitGTK composites every page through GL by default. Without a GPU (no driver, a virtual
// machine without 3D, a remote X display) Mesa's software rasterizer runs that GL on the CPU:
// each frame of the page is then rasterised and composited again on the processor. A page's
// overlay scrollbars, shown at load and faded out over three seconds at 60 frames a second, cost
// a full core for those seconds that way, and the tiles of a long page about a second more;
// drawn without compositing, the same fade repaints only the scrollbar. The page looks and
// behaves the same either way.
#pragma once

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

namespace kestrin::platform {

// Whether the GL that `display` offers runs on the CPU: the EGL device behind the display is
// Mesa's software device (llvmpipe, softpipe). False when that cannot be told (no EGL for the
// display, no device query): WebKit's own choice then stands. Main thread. Initialises the EGL
// display of `display` if nothing has yet (WebKit does the same for its first view, and uses it
// as it is) and never terminates it.
bool gl_renders_in_software(GdkDisplay* display);

// Turns the hardware acceleration of `settings` off when the GL of `display` runs on the CPU,
// and leaves WebKit's default otherwise. Call it before the settings' first view loads.
// Main thread.
void choose_hardware_acceleration(WebKitSettings* settings, GdkDisplay* display);

}  // namespace kestrin::platform
