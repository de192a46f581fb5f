#include "app/sign_in.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "platform/main_thread.h"
#include "signin/callback.h"

namespace kestrin::app {
namespace {

constexpr std::string_view kChooseSignIn = "Choose a sign-in option.";
constexpr std::string_view kBrowserNotOpened = "Your browser could not be opened.";

}  // namespace

SignInController::SignInController(SignInDeps deps) : deps_(std::move(deps)) {}

SignInController::~SignInController() { shutdown(); }

void SignInController::shutdown() {
  if (expiry_) deps_.timers->cancel(*expiry_);
  expiry_.reset();
}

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
  deps_.state->sign_in.with([](signin::SignIn& sign_in) { sign_in.cancel(); });
  dismiss_card();
  show_card(policy::CardState::kError);
  return Err{std::string(kBrowserNotOpened)};
}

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
    show_card(policy::CardState::kWorking);
    finish(std::get<signin::Code>(std::move(outcome)));
  }
}

void SignInController::finish(signin::Code) {
  // The hand-off of the session into the window runs here once the service client exists.
}

void SignInController::page_loaded() {
  platform::assert_main_thread();
  const std::optional<policy::CardState> card = deps_.state->sign_in_card.with(
      [](const std::optional<policy::CardState>& recorded) { return recorded; });
  if (card) show_card(*card);
}

void SignInController::show_card(policy::CardState state) {
  platform::assert_main_thread();
  deps_.state->sign_in_card.with([&](std::optional<policy::CardState>& card) { card = state; });
  const std::shared_ptr<WindowHost> window = deps_.window.lock();
  if (!window) return;
  const std::optional<std::string> page = window->address();
  if (!page || !policy::card_allowed_on(*page, deps_.hosts)) return;
  window->run_script(policy::card_script(state));
}

void SignInController::dismiss_card() {
  platform::assert_main_thread();
  deps_.state->sign_in_card.with([](std::optional<policy::CardState>& card) { card.reset(); });
  if (const std::shared_ptr<WindowHost> window = deps_.window.lock()) {
    window->run_script(policy::kDismissCardScript);
  }
}

}  // namespace kestrin::app
