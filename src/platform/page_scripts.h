// Scripts the main web view runs in every top-level document before the page's own scripts.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace kestrin::platform {

// Adds `source` to `manager` as a script of the page's own world, run at document start in the
// top frame only (never in frames). Main thread.
void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source);

}  // namespace kestrin::platform
