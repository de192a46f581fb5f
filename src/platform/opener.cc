/*
 * Hands GIO a null-terminated copy of the address, which a string_view does not promise, and
 * reduces failure to false.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

namespace kestrin::platform {

bool open_uri(std::string_view uri) {
  assert_main_thread();
  GErrorPtr error;
  return g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, error.out()) != FALSE;
}

}  // namespace kestrin::platform
