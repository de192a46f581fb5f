// The browser sign-in: the commands start_signin and cancel_signin, the attempt's expiry, the
// deep-link callback and the sign-in card over the app page.
//
// Main thread only; the expiry timer and the hand-off post back to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session.h"
#include "app/window_host.h"
#include "base/result.h"
#include "http/client.h"
#include "platform/cookie_store.h"
#include "policy/hosts.h"
#include "policy/sign_in_card.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "signin/handoff.h"
#include "signin/signin.h"
#include "state/runtime_state.h"

namespace kestrin::app {

// The sign-in commands of the page bridge.
class SignInCommands {
 public:
  virtual ~SignInCommands() = default;
  // Starts an attempt with `provider` ("google" or "microsoft") and opens the authorize page
  // in the default browser. Errors: "Choose a sign-in option.", "Your browser could not be
  // opened.".
  virtual Result<void, std::string> start_signin(std::string_view provider) = 0;
  // Cancels any attempt and removes the card.
  virtual void cancel_signin() = 0;
};

struct SignInDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  runtime::Timers* timers = nullptr;
  std::weak_ptr<WindowHost> window;
  policy::Hosts hosts;
  // The opener: hands an address to the default browser; false when that failed.
  std::function<bool(std::string_view uri)> open_uri;
  // Time, for the attempt's age.
  std::function<signin::Clock::time_point()> now = [] { return signin::Clock::now(); };
  // How long after its start an attempt is looked at by the expiry timer.
  std::chrono::milliseconds expiry_delay = signin::kExpiryDelay;
  // The hand-off: a client for its requests (made on the worker that runs it), the window's
  // session cookie (read on the main thread between the hand-off's two parts), and the store that
  // keeps the session cookies it receives (main thread; false when a cookie could not be stored).
  std::function<Result<std::unique_ptr<http::Client>, http::Error>()> make_client = [] {
    return http::make_client(signin::handoff_client_options());
  };
  std::shared_ptr<SessionCookieSource> session;
  std::function<void(platform::SoupCookiePtr, std::function<void(bool)>)> store_cookie;
};

class SignInController final : public SignInCommands,
                               public std::enable_shared_from_this<SignInController> {
 public:
  explicit SignInController(SignInDeps deps);
  ~SignInController() override;
  SignInController(const SignInController&) = delete;
  SignInController& operator=(const SignInController&) = delete;

  // SignInCommands.
  Result<void, std::string> start_signin(std::string_view provider) override;
  void cancel_signin() override;

  // A deep link that has the form of a sign-in callback: matched against the attempt; the
  // window comes forward whatever the outcome.
  void handle_callback(std::string_view text);

  // A top-level page load finished: the recorded card is shown again in the new page.
  void page_loaded();

  // Records the card's state and shows it, when the page is an app page.
  void show_card(policy::CardState state);
  // Forgets the card's state and removes the card from the page.
  void dismiss_card();

  // Cancels the pending expiry timer. Idempotent.
  void shutdown();

 private:
  void start_expiry_timer(std::uint64_t generation);
  void expire(std::uint64_t generation);
  // The hand-off of the session into the window: its requests on workers, the window's cookies
  // read here between its two parts; its end comes back here.
  void finish(signin::Code code);
  void open_browser_session(signin::HandoffCode handoff_code, std::shared_ptr<http::Client> client,
                            std::shared_ptr<const signin::Code> code);
  void handoff_done(signin::HandoffOutcome outcome, const signin::Attempt& attempt);
  void store_cookies(std::shared_ptr<std::vector<platform::SoupCookiePtr>> cookies,
                     std::size_t next, url::Url target);
  void signed_in(const url::Url& target);
  bool is_current(const signin::Attempt& attempt) const;

  SignInDeps deps_;
  std::optional<runtime::TimerId> expiry_;
};

}  // namespace kestrin::app
