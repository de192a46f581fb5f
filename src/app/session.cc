#include "app/session.h"

#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"
#include "runtime/oneshot.h"

namespace kestrin::app {

std::int64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

SessionCookies::SessionCookies(policy::Hosts hosts) : hosts_(std::move(hosts)) {}

void SessionCookies::attach(std::weak_ptr<platform::CookieStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

std::optional<std::string> SessionCookies::session_cookie() {
  using Answer = std::optional<std::string>;
  // The listing needs the main loop, which a wait here would hold up.
  if (platform::on_main_thread()) return std::nullopt;
  auto [sender, receiver] = runtime::oneshot<Answer>();
  const runtime::SharedReply<Answer> reply(std::move(sender));
  // The store is asked on the main thread; a store that is gone drops the reply, which ends the
  // wait at once.
  std::weak_ptr<platform::CookieStore> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  const bool posted = platform::post_to_main_thread(
      std::move(store), [reply, hosts = hosts_](platform::CookieStore& cookie_store) {
        cookie_store.list([reply, hosts](std::optional<std::vector<policy::Cookie>> cookies) {
          if (!cookies) {
            log::debug("session: the cookies could not be listed");
            reply.send(std::nullopt);
            return;
          }
          reply.send(policy::cookie_header(*cookies, unix_now(), hosts));
        });
      });
  if (!posted) return std::nullopt;
  Result<Answer, runtime::OneShotError> answer = receiver.wait_for(kPatience);
  if (!answer) {
    log::debug("session: no answer");
    return std::nullopt;
  }
  return std::move(answer).value();
}

}  // namespace kestrin::app
