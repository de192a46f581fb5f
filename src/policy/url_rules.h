// Which addresses may be shown in the window, handed to the default browser, or opened as
// pages of the web application. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "policy/hosts.h"
#include "url/url.h"

namespace kestrin::policy {

// May this address be shown inside the window? https, port 443, no user information, and a
// host that is one of the internal hosts, or the root host with a path of /docs or /docs/...
bool internal(const url::Url& u, const Hosts& hosts);

// May this address be handed to the system's default handler? https or mailto, without user
// information.
bool external(const url::Url& u);

// The page of the web application that `text` (an absolute address or a path, resolved against
// the app origin) names: an internal address on the app host whose path is /app or /app/...
std::optional<url::Url> app_target(std::string_view text, const Hosts& hosts);

// The app page that an open link (kestrin://open/...) asks for.
std::optional<url::Url> deep_link(std::string_view text, const Hosts& hosts);

}  // namespace kestrin::policy
