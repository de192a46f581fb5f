// The service's hosts. The rules take them as a value; only the application builds one from the
// built-in configuration, so tests can use any names.
#pragma once

#include <string>

namespace kestrin::policy {

struct Hosts {
  std::string app;  // the web application; its origin is "https://" + app
  std::string api;
  std::string booking;
  std::string galleries;
  std::string sites;
  std::string root;  // documentation under /docs, the privacy page, updates, cookies
};

}  // namespace kestrin::policy
