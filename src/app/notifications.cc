#include "app/notifications.h"

#include <utility>

#include "app/diagnostics.h"
#include "app/feed_cycle.h"
#include "base/files.h"
#include "base/log.h"
#include "feed/notification_id.h"
#include "platform/main_thread.h"
#include "policy/url_rules.h"
#include "runtime/oneshot.h"

namespace kestrin::app {
namespace {

constexpr std::string_view kNotRequested = "Notification permission could not be requested.";
constexpr std::string_view kNotReceived = "Notification permission was not received.";
constexpr std::string_view kDisabled = "Notifications are disabled in system settings.";

// Waits for one yes or no that the main thread gives; nothing when none came in time.
std::optional<bool> ask_on_main(
    const std::weak_ptr<platform::DesktopNotifications>& desktop,
    const std::function<void(platform::DesktopNotifications&,
                             platform::DesktopNotifications::Reply)>& ask,
    std::chrono::milliseconds patience, bool* requested) {
  // No notification service to ask, or a caller on the main thread, whose wait would hold up
  // the answer: the question cannot be put.
  *requested = false;
  if (desktop.expired() || platform::on_main_thread()) return std::nullopt;
  auto [sender, receiver] = runtime::oneshot<bool>();
  const runtime::SharedReply<bool> reply(std::move(sender));
  *requested = platform::post_to_main_thread(
      desktop, [ask, reply](platform::DesktopNotifications& notifications) {
        ask(notifications, [reply](bool answer) { reply.send(answer); });
      });
  if (!*requested) return std::nullopt;
  Result<bool, runtime::OneShotError> answer = receiver.wait_for(patience);
  if (!answer) return std::nullopt;
  return *answer;
}

}  // namespace

NotificationCenter::NotificationCenter(NotificationCenterDeps deps)
    : deps_(std::move(deps)), clicks_(*deps_.pool) {}

NotificationCenter::~NotificationCenter() { shutdown(); }

void NotificationCenter::start() {
  platform::assert_main_thread();
  desktop_ = platform::DesktopNotifications::create(platform::DesktopNotifications::Options{
      .app_id = deps_.app_id,
      .on_click =
          [weak = weak_from_this()](std::string identifier) {
            // Only handed on: the click's work never runs inside the bus's callback.
            if (const auto self = weak.lock()) self->clicked(std::move(identifier));
          },
      .call_timeout = std::chrono::seconds(10)});
  badge_ = std::make_unique<platform::LauncherBadge>(deps_.app_id);
  desktop_->refresh_permission(deps_.state->notifications_allowed);
}

void NotificationCenter::attach(std::weak_ptr<WindowHost> window) { window_ = std::move(window); }

void NotificationCenter::shutdown() {
  if (desktop_) desktop_->shutdown();
}

bool NotificationCenter::post(std::string id, std::string title, std::string body) {
  if (!desktop_) return false;
  desktop_->post(std::move(id), std::move(title), std::move(body));
  return true;
}

void NotificationCenter::badge(std::int64_t count) {
  platform::post_to_main_thread(weak_from_this(), [count](NotificationCenter& self) {
    if (self.badge_) self.badge_->set(count);
  });
}

void NotificationCenter::persist_owners(const std::set<std::uint64_t>& owners) {
  if (deps_.data_dir.empty()) return;
  if (!files::write_file_replacing(deps_.data_dir + "/notification-permission.json",
                                   feed::write_permission_owners(owners))) {
    log::warning("notifications: notification-permission.json could not be written");
  }
}

Result<std::string, std::string> NotificationCenter::notification_permission() {
  bool requested = false;
  const std::optional<bool> granted = ask_on_main(
      desktop_,
      [flag = deps_.state->notifications_allowed](platform::DesktopNotifications& notifications,
                                                  platform::DesktopNotifications::Reply reply) {
        notifications.request_permission(flag, std::move(reply));
      },
      deps_.permission_patience, &requested);
  if (!requested) return Err{std::string(kNotRequested)};
  if (!granted) {
    log::debug("notifications: permission: no answer");
    return Err{std::string(kNotReceived)};
  }
  return std::string(*granted ? "granted" : "denied");
}

Result<void, std::string> NotificationCenter::test_notification() {
  Result<std::string, std::string> permission = notification_permission();
  if (!permission) return Err{permission.error()};
  if (*permission != "granted") return Err{std::string(kDisabled)};
  deps_.state->delivery.with([&](const feed::DeliveryState& delivery) {
    post(feed::native_notification_id(delivery.owner, "/app/", "test"), "Kestrin test",
         "Notifications are ready while Kestrin is running.");
  });
  return {};
}

void NotificationCenter::enable_from_menu() {
  platform::assert_main_thread();
  // On a worker: both questions wait for their answers. (The shell keeps this part until the
  // workers have stopped, so the task may hold it.)
  deps_.pool->post([self = shared_from_this()] {
    bool requested = false;
    const std::optional<bool> denied = ask_on_main(
        self->desktop_,
        [](platform::DesktopNotifications& notifications,
           platform::DesktopNotifications::Reply reply) { notifications.denied(std::move(reply)); },
        self->deps_.permission_patience, &requested);
    if (denied && *denied) {
      platform::post_to_main_thread(
          std::weak_ptr(self->desktop_),
          [](platform::DesktopNotifications& notifications) { notifications.open_settings(); });
      return;
    }
    static_cast<void>(self->notification_permission());
  });
}

void NotificationCenter::clicked(std::string identifier) {
  platform::assert_main_thread();
  clicks_.post([self = shared_from_this(), identifier = std::move(identifier)] {
    self->handle_click(identifier);
  });
}

void NotificationCenter::handle_click(const std::string& identifier) {
  if (identifier == feed::kSelfCheckNotificationId) {
    if (!deps_.state->smoke_test) return;
    platform::post_to_main_thread(window_, [](WindowHost& window) {
      window.focus(std::nullopt);
      write_smoke_line("real-notification-click-focused-window");
    });
    return;
  }
  const std::optional<feed::NotificationClick> click = feed::decode_notification_id(identifier);
  if (!click) {
    log::debug("notifications: click: not one of ours");
    return;
  }
  const std::optional<url::Url> target = policy::app_target(click->url, deps_.hosts);
  if (!target) {
    log::debug("notifications: click: not an app page");
    return;
  }
  const std::uint64_t owner =
      deps_.state->delivery.with([](const feed::DeliveryState& d) { return d.owner; });
  if (owner != click->owner) {
    log::debug("notifications: click: another owner's notification");
    return;
  }
  notification_target(*target, click->owner);
}

void NotificationCenter::notification_target(const url::Url& target, std::uint64_t owner) {
  // The window comes forward at once, whatever follows.
  platform::post_to_main_thread(window_, [](WindowHost& window) { window.focus(std::nullopt); });
  const std::optional<std::string> cookie =
      deps_.session ? deps_.session->session_cookie() : std::nullopt;
  if (!cookie) return;
  auto client = deps_.make_click_client();
  if (!client) {
    log::debug("notifications: click: no client: ", http::to_string(client.error()));
    return;
  }
  const std::string user_agent =
      deps_.state->user_agent.with([](const std::string& ua) { return ua; });
  const std::optional<Identity> identity =
      request_identity(**client, deps_.hosts, user_agent, *cookie);
  if (!identity) return;
  if (!identity->authenticated || identity->web_user_id != owner) {
    log::debug("notifications: click: another web user is signed in");
    return;
  }
  const std::optional<std::string> again = deps_.session->session_cookie();
  if (!again || *again != *cookie) {
    log::debug("notifications: click: the session changed");
    return;
  }
  platform::post_to_main_thread(window_, [target](WindowHost& window) { window.focus(target); });
}

}  // namespace kestrin::app
