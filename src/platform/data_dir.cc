/*
 * Joins the user data folder that GLib reports and the application identifier into one path.
 */
#include "platform/data_dir.h"

#include <glib.h>

#include "platform/gobject_ptr.h"

namespace kestrin::platform {

std::string data_dir(std::string_view app_id) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), std::string(app_id).c_str(), nullptr));
  return std::string(path.view());
}

}  // namespace kestrin::platform
