// Whatever an open link says, the only thing it may yield is a page of the web application:
// https on the app host, default port, no user information, path /app or /app/...
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "policy/test_hosts.h"
#include "policy/url_rules.h"

namespace {

bool is_app_page(const kestrin::url::Url& u) {
  const std::string path = u.pathname();
  return u.scheme() == "https" && u.hostname() == kestrin::policy::test_hosts().app && !u.port() &&
         u.username().empty() && u.password().empty() &&
         (path == "/app" || path.starts_with("/app/")) &&
         u.href().starts_with("https://app.kestrin.test/app");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto target = kestrin::policy::deep_link(text, kestrin::policy::test_hosts());
  if (target && !is_app_page(*target)) {
    std::abort();
  }
  return 0;
}
