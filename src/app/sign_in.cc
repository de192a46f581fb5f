/*
 * Runs one browser sign-in attempt at a time, from opening the authorize address to loading the
 * signed-in page in the window. A start records the attempt in the shared state and arms a timer;
 * the callback turns it into a code, which passes through a worker, the main thread for the
 * window's cookie, a second worker, and back to store cookies. Jobs that cross threads hold the
 * controller weakly and ask the shared state whether their attempt is still current. The card is
 * recorded in that state as well, so it outlives the page that shows it.
 */
#include "app/sign_in.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "platform/main_thread.h"
#include "signin/callback.h"

namespace kestrin::app {
namespace {

// Both texts go back to the caller as the error of start_signin and are quoted at its declaration,
// so a change here belongs there too.
constexpr std::string_view kChooseSignIn = "Choose a sign-in option.";
constexpr std::string_view kBrowserNotOpened = "Your browser could not be opened.";

}  // namespace

SignInController::SignInController(SignInDeps deps) : deps_(std::move(deps)) {}

// A pending timer is cancelled through the raw timers pointer, so the timers must outlive a
// controller that still has one armed.
SignInController::~SignInController() { shutdown(); }

void SignInController::shutdown() {
  if (expiry_) deps_.timers->cancel(*expiry_);
  expiry_.reset();
}

// An unknown provider is turned away before any state is touched, so a running attempt and its
// card survive it. The address and the generation come out of the same locked step, which ties the
// timer to exactly the attempt whose address is opened.
Result<void, std::string> SignInController::start_signin(std::string_view provider) {
  platform::assert_main_thread();
  if (!signin::is_allowed_provider(provider)) return Err{std::string(kChooseSignIn)};
  const auto [authorize, generation] = deps_.state->sign_in.with([&](signin::SignIn& sign_in) {
    std::string address = sign_in.start(provider, deps_.hosts.app, deps_.now());
    return std::pair{std::move(address), sign_in.generation};
  });
  show_card(policy::CardState::kWaiting);
  if (deps_.open_uri(authorize)) {
    start_expiry_timer(generation);
    return {};
  }
  log::debug("sign-in: the browser could not be opened");
  // The attempt was recorded before the browser was tried, so it has to be withdrawn here, or a
  // later callback could still be matched against it.
  deps_.state->sign_in.with([](signin::SignIn& sign_in) { sign_in.cancel(); });
  dismiss_card();
  show_card(policy::CardState::kError);
  return Err{std::string(kBrowserNotOpened)};
}

// The expiry timer is left running: when it fires, its generation no longer matches and expire
// does nothing.
void SignInController::cancel_signin() {
  platform::assert_main_thread();
  deps_.state->sign_in.with([](signin::SignIn& sign_in) { sign_in.cancel(); });
  dismiss_card();
}

void SignInController::start_expiry_timer(std::uint64_t generation) {
  // A timer, not a sleeping worker. A newer start makes an older expiry meaningless (the
  // generation moved on), so only the latest one is kept.
  if (expiry_) deps_.timers->cancel(*expiry_);
  expiry_ = deps_.timers->after(deps_.expiry_delay, [weak = weak_from_this(), generation] {
    // The timer callback only posts, so the controller's state and the window are touched on the
    // main thread alone; if the controller is gone by then, nothing runs.
    platform::post_to_main_thread(
        weak, [generation](SignInController& self) { self.expire(generation); });
  });
}

void SignInController::expire(std::uint64_t generation) {
  // The attempt is dropped unless something newer (a start, a cancel, a callback) moved the
  // generation on, or a hand-off is running.
  const bool expired = deps_.state->sign_in.with(
      [&](signin::SignIn& sign_in) { return sign_in.expire(generation, deps_.now()); });
  if (!expired) return;
  log::debug("sign-in: the attempt expired");
  show_card(policy::CardState::kError);
}

void SignInController::handle_callback(std::string_view text) {
  platform::assert_main_thread();
  signin::CallbackOutcome outcome = deps_.state->sign_in.with(
      [&](signin::SignIn& sign_in) { return sign_in.callback(text, deps_.now()); });
  // Passing no target brings the window forward without asking for another page, and happens
  // before the outcome is looked at.
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) window->focus(std::nullopt);
  if (std::holds_alternative<signin::Canceled>(outcome)) {
    show_card(policy::CardState::kCanceled);
  } else if (std::holds_alternative<signin::Rejected>(outcome)) {
    // While a hand-off runs (or after one failed) stray callbacks are silent.
    const bool finishing =
        deps_.state->sign_in.with([](const signin::SignIn& sign_in) { return sign_in.finishing; });
    log::debug("sign-in: callback rejected");
    if (!finishing) show_card(policy::CardState::kError);
  } else {
    // The card changes before the work is queued, so the result's card comes after this one and is
    // not overwritten by it.
    show_card(policy::CardState::kWorking);
    finish(std::get<signin::Code>(std::move(outcome)));
  }
}

bool SignInController::is_current(const signin::Attempt& attempt) const {
  return deps_.state->sign_in.with(
      [&](const signin::SignIn& sign_in) { return sign_in.is_current(attempt); });
}

void SignInController::finish(signin::Code code) {
  // The hand-off's first part on a worker; then the window's cookies, read here; then the
  // browser session on a worker; its end comes back here. Nothing waits for another thread.
  const auto shared_code = std::make_shared<const signin::Code>(std::move(code));
  const bool posted =
      deps_.pool->post([weak = weak_from_this(), state = deps_.state, app_host = deps_.hosts.app,
                        make_client = deps_.make_client, code = shared_code] {
        // Runs on the worker, so it reads the shared state directly and does not need the
        // controller to be alive. It borrows the job's own captures and must not outlive the job.
        const signin::IsCurrent is_current = [&] {
          return state->sign_in.with(
              [&](const signin::SignIn& s) { return s.is_current(code->attempt); });
        };
        auto made = make_client();
        if (!made) {
          log::debug("sign-in: no client for the hand-off: ", http::to_string(made.error()));
          platform::post_to_main_thread(weak, [code](SignInController& self) {
            self.handoff_done(signin::Failed{}, code->attempt);
          });
          return;
        }
        // Shared ownership lets the same client travel through the main thread into the second
        // worker job.
        std::shared_ptr<http::Client> client = std::move(made).value();
        std::variant<signin::HandoffCode, signin::Stale, signin::Failed> first =
            signin::obtain_handoff_code(*client, app_host, code->code, code->attempt, is_current);
        platform::post_to_main_thread(weak, [first = std::move(first), client,
                                             code](SignInController& self) mutable {
          // The first part's early ends are passed on as hand-off outcomes, so handoff_done
          // decides about the card for both parts.
          if (std::holds_alternative<signin::Stale>(first)) {
            return self.handoff_done(signin::Stale{}, code->attempt);
          }
          if (std::holds_alternative<signin::Failed>(first)) {
            return self.handoff_done(signin::Failed{}, code->attempt);
          }
          self.open_browser_session(std::get<signin::HandoffCode>(std::move(first)), client, code);
        });
      });
  if (!posted) log::debug("sign-in: the hand-off could not start");
}

void SignInController::open_browser_session(signin::HandoffCode handoff_code,
                                            std::shared_ptr<http::Client> client,
                                            std::shared_ptr<const signin::Code> code) {
  // The handoff code is moved out when this runs, so it may be called once only. The cookie may
  // arrive later, hence the weak pointer and the check before the pool is used.
  auto ask = [weak = weak_from_this(), client, code,
              handoff_code = std::move(handoff_code)](std::optional<std::string> cookie) mutable {
    const std::shared_ptr<SignInController> self = weak.lock();
    if (!self) return;
    self->deps_.pool->post([weak, state = self->deps_.state, app_host = self->deps_.hosts.app,
                            client, code, handoff_code = std::move(handoff_code),
                            cookie = std::move(cookie)]() mutable {
      const signin::IsCurrent is_current = [&] {
        return state->sign_in.with(
            [&](const signin::SignIn& s) { return s.is_current(code->attempt); });
      };
      signin::HandoffOutcome outcome = signin::open_browser_session(
          *client, app_host, handoff_code, code->attempt, std::move(cookie), is_current);
      platform::post_to_main_thread(
          weak, [outcome = std::move(outcome), code](SignInController& controller) {
            controller.handoff_done(outcome, code->attempt);
          });
    });
  };
  // Without a session source the second part still runs, just with no cookie.
  if (!deps_.session) return ask(std::nullopt);
  deps_.session->session_cookie(std::move(ask));
}

void SignInController::handoff_done(signin::HandoffOutcome outcome,
                                    const signin::Attempt& attempt) {
  platform::assert_main_thread();
  if (std::holds_alternative<signin::Stale>(outcome)) return;
  if (std::holds_alternative<signin::Failed>(outcome)) {
    // The attempt may have been replaced while the result was on its way. If attempt 1 fails after
    // attempt 2 has started, the waiting card of attempt 2 stays up.
    if (is_current(attempt)) show_card(policy::CardState::kError);
    return;
  }
  if (std::holds_alternative<signin::FailedAfterCheck>(outcome)) {
    show_card(policy::CardState::kError);
    return;
  }
  // Ends like a success, but no cookie is stored: the window just goes to the given target.
  if (auto* confirm = std::get_if<signin::Confirm>(&outcome)) {
    signed_in(confirm->target);
    return;
  }
  // Signed in: the session cookies, named kn_web, into the window's store, in the order
  // received; a cookie without a domain is the app host's.
  auto& done = std::get<signin::SignedIn>(outcome);
  std::vector<platform::SoupCookiePtr> cookies;
  // A value that does not parse gives a null pointer and is skipped, as is a cookie of another
  // name; neither fails the sign-in by itself.
  for (const std::string& value : done.set_cookie_values) {
    platform::SoupCookiePtr cookie = platform::parse_set_cookie(value, deps_.hosts.app);
    if (cookie && platform::cookie_record(cookie.get()).name == signin::kSessionCookieName) {
      cookies.push_back(std::move(cookie));
    }
  }
  if (cookies.empty() || !deps_.window.lock() || !deps_.store_cookie) {
    log::debug("sign-in: no session cookie to store");
    show_card(policy::CardState::kError);
    return;
  }
  store_cookies(std::make_shared<std::vector<platform::SoupCookiePtr>>(std::move(cookies)), 0,
                std::move(done.target));
}

// Stores one cookie per call and continues from the store's answer, which keeps the order. With
// two cookies, next runs 0, 1, 2, and the call with 2 opens the page. The first failure stops the
// chain, and cookies stored before it stay. Each slot is moved from, so an index must not be
// visited twice.
void SignInController::store_cookies(std::shared_ptr<std::vector<platform::SoupCookiePtr>> cookies,
                                     std::size_t next, url::Url target) {
  if (next == cookies->size()) {
    signed_in(target);
    return;
  }
  platform::SoupCookiePtr cookie = std::move((*cookies)[next]);
  deps_.store_cookie(std::move(cookie), [weak = weak_from_this(), cookies, next,
                                         target = std::move(target)](bool stored) {
    const std::shared_ptr<SignInController> self = weak.lock();
    if (!self) return;
    if (!stored) {
      log::debug("sign-in: a session cookie could not be stored");
      self->show_card(policy::CardState::kError);
      return;
    }
    self->store_cookies(cookies, next + 1, target);
  });
}

void SignInController::signed_in(const url::Url& target) {
  // The attempt is over: the card goes and the window opens the page.
  deps_.state->sign_in.with([](signin::SignIn& sign_in) { sign_in.cancel(); });
  dismiss_card();
  // Comes last, after every store has reported success, so the page is requested with the session
  // cookies in place.
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) window->focus(target);
}

void SignInController::page_loaded() {
  platform::assert_main_thread();
  // The value is copied out first because show_card locks the same record again; calling it from
  // inside this step would nest the two.
  const std::optional<policy::CardState> card = deps_.state->sign_in_card.with(
      [](const std::optional<policy::CardState>& recorded) { return recorded; });
  if (card) show_card(*card);
}

void SignInController::show_card(policy::CardState state) {
  platform::assert_main_thread();
  // Recorded before the early returns below: with no window, or on a page that may not carry the
  // card, it is kept and page_loaded tries again.
  deps_.state->sign_in_card.with([&](std::optional<policy::CardState>& card) { card = state; });
  const std::shared_ptr<WindowHost> window = deps_.window.lock();
  if (!window) return;
  const std::optional<std::string> page = window->address();
  if (!page || !policy::card_allowed_on(*page, deps_.hosts)) return;
  window->run_script(policy::card_script(state));
}

void SignInController::dismiss_card() {
  platform::assert_main_thread();
  // Clearing the record keeps the next page load from bringing the card back. A caller that wants
  // another card must therefore dismiss first and show afterwards, as start_signin does on
  // failure.
  deps_.state->sign_in_card.with([](std::optional<policy::CardState>& card) { card.reset(); });
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) {
    window->run_script(policy::kDismissCardScript);
  }
}

}  // namespace kestrin::app
