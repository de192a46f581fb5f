// The web session as the shell's own requests to the service carry it: the Cookie header built
// from the main web view's cookies for the app host and the root host.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cookie_store.h"
#include "policy/hosts.h"
#include "runtime/timers.h"

namespace kestrin::app {

class SessionCookieSource {
 public:
  using Answer = std::function<void(std::optional<std::string> cookie)>;
  virtual ~SessionCookieSource() = default;
  // Calls `answer` with the Cookie header value (possibly empty), or with nothing: no main
  // window, the cookies could not be listed, two cookies of one name disagree, or no answer
  // within a few seconds. Main thread; `answer` runs on the main thread, possibly before this
  // returns, and not at all once the program is ending.
  virtual void session_cookie(Answer answer) = 0;
};

class SessionCookies final : public SessionCookieSource {
 public:
  static constexpr std::chrono::seconds kPatience{5};

  // `timers` bounds the wait for the store's answer (kPatience); it must outlive this.
  SessionCookies(policy::Hosts hosts, runtime::Timers* timers);
  // The main web view's store, once the window exists (before that there is no session). Main
  // thread.
  void attach(std::weak_ptr<platform::CookieStore> store);
  void session_cookie(Answer answer) override;

 private:
  policy::Hosts hosts_;
  runtime::Timers* timers_;
  std::weak_ptr<platform::CookieStore> store_;  // main thread
};

// The current Unix time in whole seconds; 0 when the clock is before 1970.
std::int64_t unix_now();

}  // namespace kestrin::app
