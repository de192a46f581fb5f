// The commands pages send over the command channel, and the operations behind them.
#include <chrono>
#include <string>
#include <utility>

#include "app/shell.h"
#include "http/http.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "policy/shell_rules.h"
#include "policy/url_rules.h"
#include "signin/signin.h"

namespace kestrin::app {
namespace {

using platform::CommandArgs;
using platform::CommandKind;
using platform::Responder;

// These texts are the error values of the Result-returning operations below; answer() passes them
// to the page as the rejection.
constexpr std::string_view kLinkInvalid = "This link is invalid.";
constexpr std::string_view kLinkUnavailable = "This link is unavailable.";
constexpr std::string_view kLinkNotOpened = "This link could not be opened.";
constexpr std::string_view kChooseSignIn = "Choose a sign-in option.";
constexpr std::string_view kBrowserNotOpened = "Your browser could not be opened.";

// A synchronous command: runs `body` on the shell (main thread) when the shell still exists.
template <typename Body>
platform::Command sync_command(std::string name, std::vector<std::string> arg_names,
                               std::weak_ptr<Shell> weak, Body body) {
  // The command holds the shell only weakly, so a registered command does not keep it alive.
  return platform::Command{.name = std::move(name),
                           .kind = CommandKind::kSync,
                           .string_args = std::move(arg_names),
                           .run = [weak = std::move(weak), body = std::move(body)](
                                      CommandArgs args, Responder responder) mutable {
                             // lock() yields a shared_ptr that keeps the shell alive until body
                             // returns. With the shell gone, body never runs.
                             if (auto self = weak.lock()) body(*self, args, std::move(responder));
                           }};
}

// Success becomes a null reply, failure a rejection carrying the error text. The responder is
// taken by value and used up by the one call made on it.
void answer(Result<void, std::string> result, Responder responder) {
  if (result) {
    std::move(responder).resolve_null();
  } else {
    std::move(responder).reject(result.error());
  }
}

}  // namespace

// weak_from_this() needs a Shell already owned by a shared_ptr. Called from the constructor it
// would give an empty pointer, and no synchronous command would ever reach its body.
void Shell::add_commands() {
  std::weak_ptr<Shell> weak = weak_from_this();

  channel_->add(sync_command("desktop_ready", {"userAgent"}, weak,
                             [](Shell& self, const CommandArgs& args, Responder responder) {
                               // The result of find() is used without a check, so the key here
                               // must match the name declared in the argument list above; rename
                               // both together.
                               self.desktop_ready(args.find("userAgent")->second);
                               // The page gets null even when the reported user agent was refused,
                               // as desktop_ready() returns nothing.
                               std::move(responder).resolve_null();
                             }));
  channel_->add(sync_command("open_external", {"url"}, weak,
                             [](Shell& self, const CommandArgs& args, Responder responder) {
                               answer(self.open_link(args.find("url")->second),
                                      std::move(responder));
                             }));
  channel_->add(sync_command("refresh_notifications", {}, weak,
                             [](Shell& self, const CommandArgs&, Responder responder) {
                               // This only wakes the poller; the reply does not wait for fresh
                               // notifications.
                               self.state_->feed_wake.notify();
                               std::move(responder).resolve_null();
                             }));
  channel_->add(sync_command("desktop_print", {}, weak,
                             [](Shell& self, const CommandArgs&, Responder responder) {
                               answer(self.desktop_print(), std::move(responder));
                             }));
  channel_->add(sync_command("start_signin", {"provider"}, weak,
                             [](Shell& self, const CommandArgs& args, Responder responder) {
                               answer(self.start_signin(args.find("provider")->second),
                                      std::move(responder));
                             }));
  channel_->add(sync_command("cancel_signin", {}, weak,
                             [](Shell& self, const CommandArgs&, Responder responder) {
                               self.cancel_signin();
                               std::move(responder).resolve_null();
                             }));

  // retry_connection (offline page): check the service; when it answers, open the app origin.
  channel_->add(
      platform::Command{.name = "retry_connection",
                        .kind = CommandKind::kAsync,
                        .string_args = {},
                        .run = [weak, origin = app_origin()](CommandArgs, Responder responder) {
                          // The origin was copied at registration, so the check needs no live
                          // shell. If the shell goes away meanwhile, only the navigation is
                          // skipped and the page is still answered.
                          const bool reachable = http::reachable(origin + "/");
                          if (reachable) {
                            if (auto live = weak.lock()) live->focus(url::Url::parse(origin + "/"));
                          }
                          // An unreachable service is a normal result, resolved as false rather
                          // than rejected.
                          std::move(responder).resolve_bool(reachable);
                        }});
}

void Shell::desktop_ready(std::string_view user_agent) {
  // The last acceptable report wins; anything else changes nothing.
  if (!policy::acceptable_user_agent(user_agent)) return;
  // Store before notifying, so that the woken poller finds the new value.
  state_->user_agent.with([&](std::string& stored) { stored.assign(user_agent); });
  // The feed poller polls at once with the new user agent.
  state_->feed_wake.notify();
}

Result<void, std::string> Shell::open_link(std::string_view text) {
  const std::optional<url::Url> target = url::Url::parse(text);
  if (!target) return Err{std::string(kLinkInvalid)};
  if (!policy::external(*target)) return Err{std::string(kLinkUnavailable)};
  // Opens the parsed form that the policy check saw, not the raw text from the page.
  if (!platform::open_uri(target->href())) return Err{std::string(kLinkNotOpened)};
  return {};
}

// The provider is checked before any state changes, so a refused one leaves an attempt already
// under way untouched.
Result<void, std::string> Shell::start_signin(std::string_view provider) {
  if (!signin::is_allowed_provider(provider)) return Err{std::string(kChooseSignIn)};
  // The address and generation are read in the same with() call that starts the attempt, so the
  // number given to the expiry timer belongs to this attempt and not a later one.
  const auto [authorize, generation] = state_->sign_in.with([&](signin::SignIn& sign_in) {
    std::string address = sign_in.start(provider, config_.hosts.app, signin::Clock::now());
    return std::pair{std::move(address), sign_in.generation};
  });
  show_sign_in_card(state::SignInCard::kWaiting);
  // The expiry timer starts only once the browser has opened; a failed opening is undone at once
  // below.
  if (platform::open_uri(authorize)) {
    start_expiry_task(generation);
    return {};
  }
  // Without a browser the attempt cannot go on: drop it, dismiss the waiting state, and show the
  // error card last so that it is what remains.
  state_->sign_in.with([](signin::SignIn& sign_in) { sign_in.cancel(); });
  dismiss_sign_in();
  show_sign_in_card(state::SignInCard::kError);
  return Err{std::string(kBrowserNotOpened)};
}

// No timer is stopped here. One started for generation 7, say, still fires, but finds that the
// generation has moved on and does nothing.
void Shell::cancel_signin() {
  state_->sign_in.with([](signin::SignIn& sign_in) { sign_in.cancel(); });
  dismiss_sign_in();
}

void Shell::start_expiry_task(std::uint64_t generation) {
  // A timer, not a sleeping worker: after the delay the attempt is dropped unless something
  // newer (a start, a cancel, a callback) moved the generation on or a hand-off is running.
  timers_.after(signin::kExpiryDelay, [weak = weak_from_this(), state = state_, generation] {
    // The callback uses its own copy of state_, so the attempt can expire even if the shell is
    // gone. The result tells whether this call dropped it.
    const bool expired = state->sign_in.with(
        [&](signin::SignIn& sign_in) { return sign_in.expire(generation, signin::Clock::now()); });
    if (!expired) return;
    // The card is shown from the main thread, and the weak pointer is locked only there, as the
    // shell may end before the posted task runs.
    platform::post_to_main_thread([weak] {
      if (auto self = weak.lock()) self->show_sign_in_card(state::SignInCard::kError);
    });
  });
}

}  // namespace kestrin::app
