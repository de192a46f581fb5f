// The web session as the shell's own requests to the service carry it: the Cookie header built
// from the main web view's cookies for the app host and the root host.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cookie_store.h"
#include "policy/hosts.h"

namespace kestrin::app {

class SessionCookieSource {
 public:
  virtual ~SessionCookieSource() = default;
  // The Cookie header value (possibly empty), or nothing: no main window, the cookies could not
  // be listed, two cookies of one name disagree, or no answer within 5 s. Blocks: a worker
  // thread only, never the main thread (which does the listing).
  virtual std::optional<std::string> session_cookie() = 0;
};

class SessionCookies final : public SessionCookieSource,
                             public std::enable_shared_from_this<SessionCookies> {
 public:
  static constexpr std::chrono::seconds kPatience{5};

  explicit SessionCookies(policy::Hosts hosts);
  // The main web view's store, once the window exists (before that there is no session). Main
  // thread.
  void attach(std::weak_ptr<platform::CookieStore> store);
  std::optional<std::string> session_cookie() override;

 private:
  policy::Hosts hosts_;
  std::mutex mutex_;
  std::weak_ptr<platform::CookieStore> store_;  // guarded by mutex_
};

// The current Unix time in whole seconds; 0 when the clock is before 1970.
std::int64_t unix_now();

}  // namespace kestrin::app
