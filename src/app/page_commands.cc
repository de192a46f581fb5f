/*
 * Builds the list of commands a page can send from a static table that pairs each name with its
 * argument names and a handler. page_commands copies the targets once and gives each command a
 * closure over that shared copy, so a handler receives the targets, its arguments and a Responder.
 * The handler hands the work to a target and settles the Responder at once or, for the connection
 * check and the notification commands, from a callback. The window and sign-in targets are weak,
 * so their handlers lock them on each call and must cope with their being gone.
 */
#include "app/page_commands.h"

#include <utility>

#include "base/log.h"
#include "policy/shell_rules.h"
#include "policy/url_rules.h"

namespace kestrin::app {
namespace {

using platform::CommandArgs;
using platform::CommandKind;
using platform::Responder;

constexpr std::string_view kLinkInvalid = "This link is invalid.";
constexpr std::string_view kLinkUnavailable = "This link is unavailable.";
constexpr std::string_view kLinkNotOpened = "This link could not be opened.";
constexpr std::string_view kNotOpen = "Kestrin is not open.";

// Settles a responder from a result that carries no value: success becomes null, failure the
// result's own error text. The responder is taken by value and used up here.
void answer(const Result<void, std::string>& result, Responder responder) {
  if (result) {
    std::move(responder).resolve_null();
  } else {
    std::move(responder).reject(result.error());
  }
}

// Every valid report replaces the user agent, and the poller polls at once with it; anything
// else changes nothing. The page always gets null.
void desktop_ready(const PageCommandTargets& t, const CommandArgs& args, Responder responder) {
  const std::string& user_agent = args.at("userAgent");
  if (policy::acceptable_user_agent(user_agent)) {
    t.state->user_agent.with([&](std::string& stored) { stored = user_agent; });
    // Notified after the store, so that a poller woken by this finds the new user agent.
    t.state->feed_wake.notify();
  } else {
    log::debug("commands: desktop_ready: user agent refused");
  }
  std::move(responder).resolve_null();
}

// Three checks in order, each with its own error text: the address must parse, the policy must let
// it leave, and the opener must succeed.
void open_external(const PageCommandTargets& t, const CommandArgs& args, Responder responder) {
  const std::optional<url::Url> target = url::Url::parse(args.at("url"));
  if (!target) return std::move(responder).reject(kLinkInvalid);
  if (!policy::external(*target)) return std::move(responder).reject(kLinkUnavailable);
  if (!t.open_uri(target->href())) {
    log::debug("commands: open_external: the opener failed");
    return std::move(responder).reject(kLinkNotOpened);
  }
  std::move(responder).resolve_null();
}

// The null tells the page that the poller was notified, not that a poll has finished.
void refresh_notifications(const PageCommandTargets& t, const CommandArgs&, Responder responder) {
  t.state->feed_wake.notify();
  std::move(responder).resolve_null();
}

void desktop_print(const PageCommandTargets& t, const CommandArgs&, Responder responder) {
  const std::shared_ptr<WindowHost> window = t.window.lock();
  if (!window) return std::move(responder).reject(kNotOpen);
  answer(window->print(), std::move(responder));
}

void start_signin(const PageCommandTargets& t, const CommandArgs& args, Responder responder) {
  const std::shared_ptr<SignInCommands> sign_in = t.sign_in.lock();
  if (!sign_in) return;  // the program is ending; the page's promise is rejected
  answer(sign_in->start_signin(args.at("provider")), std::move(responder));
}

void cancel_signin(const PageCommandTargets& t, const CommandArgs&, Responder responder) {
  // With the sign-in part gone there is nothing left to cancel, so the page still gets null.
  if (const std::shared_ptr<SignInCommands> sign_in = t.sign_in.lock()) sign_in->cancel_signin();
  std::move(responder).resolve_null();
}

// Is the service there? When it is, the window goes to the app origin.
void retry_connection(const PageCommandTargets& t, const CommandArgs&, Responder responder) {
  // A std::function must be copyable, so the responder sits behind a shared pointer. The callback
  // moves out of it and must run once only.
  t.retry_connection([responder = std::make_shared<Responder>(std::move(responder))](
                         bool reachable) { std::move(*responder).resolve_bool(reachable); });
}

// The pointer is used unchecked here and in test_notification: page_commands leaves both rows out
// when it is null.
void notification_permission(const PageCommandTargets& t, const CommandArgs&, Responder responder) {
  t.notifications->notification_permission(
      [responder = std::make_shared<Responder>(std::move(responder))](
          const Result<std::string, std::string>& result) {
        if (result) {
          std::move(*responder).resolve_string(*result);
        } else {
          std::move(*responder).reject(result.error());
        }
      });
}

void test_notification(const PageCommandTargets& t, const CommandArgs&, Responder responder) {
  t.notifications->test_notification(
      [responder = std::make_shared<Responder>(std::move(responder))](
          const Result<void, std::string>& result) { answer(result, std::move(*responder)); });
}

struct Entry {
  const char* name;
  CommandKind kind;
  std::vector<std::string> args;
  void (*run)(const PageCommandTargets&, const CommandArgs&, Responder);
  bool needs_notifications = false;
};

// Built on the first call and then kept. The argument names in a row must match those its handler
// reads with args.at.
const std::vector<Entry>& table() {
  static const std::vector<Entry> entries{
      {"desktop_ready", CommandKind::kSync, {"userAgent"}, desktop_ready},
      {"open_external", CommandKind::kSync, {"url"}, open_external},
      {"refresh_notifications", CommandKind::kSync, {}, refresh_notifications},
      {"desktop_print", CommandKind::kSync, {}, desktop_print},
      {"start_signin", CommandKind::kSync, {"provider"}, start_signin},
      {"cancel_signin", CommandKind::kSync, {}, cancel_signin},
      {"retry_connection", CommandKind::kSync, {}, retry_connection},
      {"notification_permission", CommandKind::kSync, {}, notification_permission, true},
      {"test_notification", CommandKind::kSync, {}, test_notification, true},
  };
  return entries;
}

}  // namespace

std::vector<platform::Command> page_commands(const PageCommandTargets& targets) {
  // All commands share this one copy, which outlives the caller's targets and keeps the runtime
  // state and the notification part alive as long as a command exists.
  const auto shared = std::make_shared<const PageCommandTargets>(targets);
  std::vector<platform::Command> commands;
  for (const Entry& entry : table()) {
    // Decided once, when the list is built: a notification part that appears later needs a new
    // list.
    if (entry.needs_notifications && !targets.notifications) continue;
    commands.push_back(
        platform::Command{.name = entry.name,
                          .kind = entry.kind,
                          .string_args = entry.args,
                          .run = [shared, run = entry.run](CommandArgs args, Responder responder) {
                            run(*shared, args, std::move(responder));
                          }});
  }
  return commands;
}

}  // namespace kestrin::app
