// How the web view draws: composited on the GPU where there is one, without compositing and
// with classic scrollbars where the only GL is a software rasterizer.
//
// WebKitGTK composites every page through GL by default. Without a GPU (no driver, a virtual
// machine without 3D, a remote X display) Mesa's software rasterizer runs that GL on the CPU:
// each frame of the page is then rasterised and composited again on the processor. A page's
// overlay scrollbars, shown at load and faded out over three seconds at 60 frames a second, cost
// a full core for those seconds that way, and the tiles of a long page about a second more;
// drawn without compositing, the same fade repaints only the scrollbar's strip.
//
// Without compositing, each frame still makes the web process paint the page under that strip
// into a new shared buffer and hand it to this process, which copies it into the view and
// redraws the strip: a few milliseconds of both processes' main threads per frame, about 170
// frames (0.6 to 0.8 s of CPU) after each load, and again each time the pointer moves over the
// page and brings the scrollbars back. Classic scrollbars (GTK's "always show scrollbars") are
// drawn once and stay: no frames at all while the page is still. They take their width beside
// the page (the GTK theme's scrollbar, 21 pixels in Adwaita), as in a browser that does not
// overlay its scrollbars; everything else looks and behaves the same.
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

// Where the GL of `display` runs on the CPU: turns the hardware acceleration of `settings` off
// and the overlay scrolling of `display`'s GTK settings off (the program's own scrolled windows
// and every web view, whose web processes follow that setting). Elsewhere WebKit's and the
// desktop's defaults stand. Call it before the settings' first view loads. Main thread.
void choose_rendering(WebKitSettings* settings, GdkDisplay* display);

}  // namespace kestrin::platform
