// Scripts the main web view runs in every top-level document before the page's own scripts.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace kestrin::platform {

// Adds `source` to `manager` as a script run at document start in the top frame only (never in
// frames): in the page's own world, or in the script world named `world`. Main thread.
void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source,
                          const char* world = nullptr);

}  // namespace kestrin::platform
