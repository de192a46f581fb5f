/*
 * Gets the Cookie header for the shell's own requests out of a cookie store that may be missing,
 * slow or failing. The store's callback and a timer share one FirstAnswer, so whichever comes
 * first decides what the caller hears.
 */
#include "app/session.h"

#include <utility>

#include "app/steps.h"
#include "base/log.h"
#include "platform/main_thread.h"

namespace kestrin::app {

std::int64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

SessionCookies::SessionCookies(policy::Hosts hosts, runtime::Timers* timers)
    : hosts_(std::move(hosts)), timers_(timers) {}

void SessionCookies::attach(std::weak_ptr<platform::CookieStore> store) {
  platform::assert_main_thread();
  store_ = std::move(store);
}

void SessionCookies::session_cookie(Answer answer) {
  platform::assert_main_thread();
  const std::shared_ptr<platform::CookieStore> store = store_.lock();
  if (!store) {
    answer(std::nullopt);
    return;
  }
  const FirstAnswer<std::optional<std::string>> once(std::move(answer));
  // The wait is set up before the store is asked, so it also covers a store that does not call
  // back.
  answer_within(timers_, kPatience, once, std::optional<std::string>());
  // The hosts are copied into the callback, which therefore needs nothing from this object when it
  // runs later.
  store->list([once, hosts = hosts_](std::optional<std::vector<policy::Cookie>> cookies) {
    if (!cookies) {
      log::debug("session: the cookies could not be listed");
      once(std::nullopt);
      return;
    }
    once(policy::cookie_header(*cookies, unix_now(), hosts));
  });
}

}  // namespace kestrin::app
