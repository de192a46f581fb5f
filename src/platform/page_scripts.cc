/*
 * Wraps source text in a reference-counted WebKit user script and registers it with a content
 * manager.
 */
#include "platform/page_scripts.h"

#include <memory>
#include <string>

#include "platform/main_thread.h"

namespace kestrin::platform {
namespace {

// WebKitUserScript is not a GObject, so g_object_unref cannot release it.
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};

}  // namespace

void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source,
                          const char* world) {
  assert_main_thread();
  // WebKit needs a null-terminated string, which a string_view does not promise.
  const std::string text(source);
  const std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
      world
          ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The manager keeps its own reference, so the local one can go on return.
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace kestrin::platform
