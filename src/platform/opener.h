// The opener: hands an address to the desktop's default handler for its scheme (the default
// browser for https, the mail program for mailto), through GIO.
#pragma once

#include <string_view>

namespace kestrin::platform {

// False when no handler could be started. Does not wait for the handler. Main thread.
bool open_uri(std::string_view uri);

}  // namespace kestrin::platform
