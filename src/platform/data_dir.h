// The application's data folder.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::platform {

// $XDG_DATA_HOME/<app_id> (g_get_user_data_dir joined with the application identifier). Not
// created here. Any thread.
std::string data_dir(std::string_view app_id);

}  // namespace kestrin::platform
