/*
 * Connects native notifications to the rest of the program: it posts them, tracks the permission
 * to show them, and turns clicks into opened pages. `start()` creates the server connection and
 * the badge; until then posts return false, badge counts are ignored and permission questions end
 * without an answer. Clicks pass from the queue through a chain of asynchronous checks, hopping
 * between the main thread and a worker, and each path back to a living centre ends in
 * `click_done()`, which starts the next click. Callbacks hold the centre weakly, so a late answer
 * can't keep it alive.
 */
#include "app/notifications.h"

#include <utility>

#include "app/diagnostics.h"
#include "base/files.h"
#include "base/log.h"
#include "feed/notification_id.h"
#include "feed/records.h"
#include "platform/desktop_identity.h"
#include "platform/main_thread.h"
#include "policy/url_rules.h"
#include "service/feed_service.h"

namespace kestrin::app {
namespace {

// Errors handed to the callers of the permission commands: the first when there is no centre or
// connection to ask through, the second when the question ended without an answer, the third when
// the answer was a refusal.
constexpr std::string_view kNotRequested = "Notification permission could not be requested.";
constexpr std::string_view kNotReceived = "Notification permission was not received.";
constexpr std::string_view kDisabled = "Notifications are disabled in system settings.";

}  // namespace

// `files_` is built from `deps_`, not from the parameter, which has been moved from by then; this
// relies on `deps_` being declared first. The pool is dereferenced here, so it must not be null.
NotificationCenter::NotificationCenter(NotificationCenterDeps deps)
    : deps_(std::move(deps)), files_(std::make_shared<runtime::SerialQueue>(*deps_.pool)) {}

NotificationCenter::~NotificationCenter() { shutdown(); }

void NotificationCenter::load_state() {
  platform::assert_main_thread();
  if (deps_.data_dir.empty()) return;
  const std::optional<std::string> text =
      files::read_small_file(deps_.data_dir + "/" + std::string(kOwnersFile));
  if (!text) return;
  Result<std::set<std::uint64_t>, json::ReadError> owners = feed::read_permission_owners(*text);
  if (!owners) {
    log::debug("notifications: notification-permission.json is not valid");
    return;
  }
  // The parsed set replaces the one in memory as a whole, under its lock; nothing is merged. With
  // {3} in memory and {5, 8} in the file, the result is {5, 8}.
  deps_.state->permission_owners.with(
      [&](std::set<std::uint64_t>& o) { o = std::move(owners).value(); });
}

void NotificationCenter::start() {
  platform::assert_main_thread();
  // The centre must already be owned by a shared_ptr here: `weak_from_this()` would otherwise be
  // empty, and every click would be dropped at the lock. That is why this can't move into the
  // constructor.
  desktop_ = platform::DesktopNotifications::create(platform::DesktopNotifications::Options{
      .app_id = deps_.app_id,
      .on_click =
          [weak = weak_from_this()](std::string identifier, std::string activation_token) {
            // Only handed on: the click's work never runs inside the bus's callback.
            if (const auto self = weak.lock()) {
              self->clicked(std::move(identifier), std::move(activation_token));
            }
          },
      .call_timeout = std::chrono::seconds(10),
      .icon = platform::application_icon_file(deps_.app_id),
      .clicks_path = deps_.data_dir.empty() ? std::string()
                                            : deps_.data_dir + "/" + std::string(kClicksFile)});
  badge_ = std::make_unique<platform::LauncherBadge>(deps_.app_id);
  // While no server is there, or GNOME's switch is off, nothing is allowed, and the feed keeps
  // the events it could not show for later; the flag follows both while the program runs.
  desktop_->watch_permission(deps_.state->notifications_allowed);
}

void NotificationCenter::attach(std::weak_ptr<WindowHost> window) {
  platform::assert_main_thread();
  window_ = std::move(window);
}

void NotificationCenter::shutdown() {
  // Set before the queue is emptied, so that clicks arriving later are refused and a click still
  // being checked finds nothing to start when it reaches `click_done()`.
  stopped_ = true;
  clicks_.clear();
  if (desktop_) desktop_->shutdown();
}

bool NotificationCenter::post(std::string id, std::string title, std::string body) {
  platform::assert_main_thread();
  if (!desktop_) return false;
  desktop_->post(std::move(id), std::move(title), std::move(body));
  return true;
}

void NotificationCenter::badge(std::int64_t count) {
  platform::assert_main_thread();
  if (badge_) badge_->set(count);
}

// The text is made here, while the caller's lock still protects the set; the worker gets only its
// own copies of path and text and touches neither the set nor the centre. Saving {3} and then {3,
// 5} leaves {3, 5} in the file, because the queue keeps the order.
void NotificationCenter::persist_owners(const std::set<std::uint64_t>& owners) {
  if (deps_.data_dir.empty()) return;
  files_->post([path = deps_.data_dir + "/" + std::string(kOwnersFile),
                text = feed::write_permission_owners(owners)] {
    if (!files::write_file_replacing(path, text)) {
      log::warning("notifications: notification-permission.json could not be written");
    }
  });
}

void NotificationCenter::ask_permission(std::function<void(std::optional<bool> granted)> done) {
  platform::assert_main_thread();
  if (!desktop_) return done(std::nullopt);
  // The timeout and the server's callback share this one wrapper, since either may answer first
  // and `done` is meant to run once. The timeout's value is an empty optional, which keeps "no
  // answer" apart from a refusal (false).
  const FirstAnswer<std::optional<bool>> once(std::move(done));
  answer_within(deps_.timers, deps_.permission_patience, once, std::optional<bool>());
  desktop_->request_permission(deps_.state->notifications_allowed,
                               [once](bool granted) { once(granted); });
}

void NotificationCenter::request_permission(std::function<void()> answered) {
  // The answer itself is dropped: `answered` also runs after a refusal, a timeout or a missing
  // connection, so it must not take the call as a grant.
  ask_permission([answered = std::move(answered)](std::optional<bool>) { answered(); });
}

void NotificationCenter::notification_permission(Answer<std::string> done) {
  // Checked here as well as in `ask_permission()`, which reports a missing connection and a
  // timeout alike as an empty optional; this way the caller gets a different error for each.
  if (!desktop_) return done(Err{std::string(kNotRequested)});
  ask_permission([done = std::move(done)](std::optional<bool> granted) {
    if (!granted) {
      log::debug("notifications: permission: no answer");
      return done(Err{std::string(kNotReceived)});
    }
    done(std::string(*granted ? "granted" : "denied"));
  });
}

void NotificationCenter::test_notification(Answer<void> done) {
  notification_permission([weak = weak_from_this(),
                           done = std::move(done)](Result<std::string, std::string> permission) {
    if (!permission) return done(Err{permission.error()});
    if (*permission != "granted") return done(Err{std::string(kDisabled)});
    // Locked only now, because the wait for the permission may outlast the centre. The caller
    // still gets an answer then, as an error.
    const std::shared_ptr<NotificationCenter> self = weak.lock();
    if (!self) return done(Err{std::string(kNotRequested)});
    self->deps_.state->delivery.with([&](const feed::DeliveryState& delivery) {
      self->post(feed::native_notification_id(delivery.owner, "/app/", "test"), "Kestrin test",
                 "Notifications are ready while Kestrin is running.");
    });
    done({});
  });
}

void NotificationCenter::enable_from_menu() {
  platform::assert_main_thread();
  if (!desktop_) return;
  // The state is asked for first because the two cases need different actions: a refusal leads to
  // the settings, anything else to the permission request. `desktop_` is tested again in the
  // callback, which may run later.
  desktop_->denied([weak = weak_from_this()](bool denied) {
    const std::shared_ptr<NotificationCenter> self = weak.lock();
    if (!self || !self->desktop_) return;
    if (denied) {
      self->desktop_->open_settings();
      return;
    }
    self->notification_permission([](const Result<std::string, std::string>&) {});
  });
}

void NotificationCenter::clicked(std::string identifier, std::string activation_token) {
  platform::assert_main_thread();
  if (stopped_) return;
  clicks_.push_back(Click{std::move(identifier), std::move(activation_token)});
  // With a click under way the new one just waits. If B arrives while A's session is being
  // checked, B stays queued until A's `click_done()` takes it out.
  if (!click_running_) next_click();
}

void NotificationCenter::next_click() {
  if (stopped_ || clicks_.empty()) return;
  click_running_ = true;
  // Moved out and popped before handling, because `handle_click()` may finish at once and re-enter
  // this function through `click_done()`; the next click must be at the front by then.
  const Click click = std::move(clicks_.front());
  clicks_.pop_front();
  handle_click(click);
}

void NotificationCenter::click_done() {
  click_running_ = false;
  next_click();
}

// Every return must go through `click_done()` or hand that duty to `check_click()`; a path that
// forgets it leaves `click_running_` set and blocks all later clicks. The tests on the identifier,
// the page and the owner come before the window is raised, so a rejected click leaves it where it
// is.
void NotificationCenter::handle_click(const Click& clicked) {
  const std::string& identifier = clicked.identifier;
  if (identifier == feed::kSelfCheckNotificationId) {
    if (deps_.state->smoke_test) {
      if (const std::shared_ptr<WindowHost> window = window_.lock()) {
        window->focus_with_token(std::nullopt, clicked.activation_token);
      }
      write_smoke_line("real-notification-click-focused-window");
    }
    return click_done();
  }
  const std::optional<feed::NotificationClick> click = feed::decode_notification_id(identifier);
  if (!click) {
    log::debug("notifications: click: not one of ours");
    return click_done();
  }
  std::optional<url::Url> target = policy::app_target(click->url, deps_.hosts);
  if (!target) {
    log::debug("notifications: click: not an app page");
    return click_done();
  }
  const std::uint64_t owner =
      deps_.state->delivery.with([](const feed::DeliveryState& d) { return d.owner; });
  // Compares the owner inside the identifier with the current delivery owner: a notification for 7
  // clicked while 9 is the owner stops here, with no request sent.
  if (owner != click->owner) {
    log::debug("notifications: click: another owner's notification");
    return click_done();
  }
  check_click(std::move(*target), click->owner, clicked.activation_token);
}

void NotificationCenter::check_click(url::Url target, std::uint64_t owner,
                                     const std::string& activation_token) {
  // The window comes forward at once, whatever follows (with the click's token, which is good
  // for this once only); the page opens only once the service says the same web user is signed
  // in, in the same session.
  if (const std::shared_ptr<WindowHost> window = window_.lock()) {
    window->focus_with_token(std::nullopt, activation_token);
  }
  if (!deps_.session) return click_done();
  deps_.session->session_cookie([weak = weak_from_this(), target = std::move(target),
                                 owner](std::optional<std::string> cookie) {
    const std::shared_ptr<NotificationCenter> self = weak.lock();
    if (!self) return;
    if (!cookie) return self->click_done();
    self->ask_identity(service::Session{.user_agent = self->deps_.state->user_agent.with(
                                            [](const std::string& ua) { return ua; }),
                                        .cookie = std::move(*cookie)},
                       target, owner);
  });
}

void NotificationCenter::ask_identity(service::Session session, url::Url target,
                                      std::uint64_t owner) {
  // The worker gets copies of what it needs and only carries the weak pointer along. Locking it
  // there could make the worker the last owner and run the destructor off the main thread.
  deps_.steps.on_worker([weak = weak_from_this(), make_client = deps_.make_click_client,
                         hosts = deps_.hosts, steps = deps_.steps, session = std::move(session),
                         target = std::move(target), owner]() mutable {
    std::optional<service::Identity> identity;
    if (auto client = make_client()) {
      if (auto answer = service::request_identity(**client, hosts, session)) identity = *answer;
    } else {
      log::debug("notifications: click: no client: ", http::to_string(client.error()));
    }
    steps.on_main([weak, identity, session = std::move(session), target = std::move(target),
                   owner]() mutable {
      const std::shared_ptr<NotificationCenter> self = weak.lock();
      if (!self) return;
      // Empty both when no client could be made and when the request failed, so the page stays
      // closed unless the service has confirmed the user.
      if (!identity) return self->click_done();
      if (!identity->authenticated || identity->web_user_id != owner) {
        log::debug("notifications: click: another web user is signed in");
        return self->click_done();
      }
      self->open_if_same_session(std::move(session.cookie), std::move(target));
    });
  });
}

void NotificationCenter::open_if_same_session(std::string cookie, url::Url target) {
  // The identity answer is valid only for the cookie it was asked with, so the cookie is read
  // again after the request. If it was A before and is B now, the page stays closed, even if B
  // belongs to the same user. `check_click()` has already ruled out a null session source.
  deps_.session->session_cookie([weak = weak_from_this(), cookie = std::move(cookie),
                                 target = std::move(target)](std::optional<std::string> again) {
    const std::shared_ptr<NotificationCenter> self = weak.lock();
    if (!self) return;
    if (!again || *again != cookie) {
      log::debug("notifications: click: the session changed");
    } else if (const std::shared_ptr<WindowHost> window = self->window_.lock()) {
      window->focus(target);
    }
    self->click_done();
  });
}

}  // namespace kestrin::app
