#include "platform/desktop_notifications.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/files.h"
#include "base/log.h"
#include "platform/main_thread.h"
#include "policy/shell_rules.h"

namespace kestrin::platform {
namespace {

constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kServerInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "Kestrin";
// The action a server reports when the notification itself is clicked.
constexpr std::string_view kDefaultAction = "default";

constexpr char kGnomeAppSchema[] = "org.gnome.desktop.notifications.application";
constexpr char kGnomeAppPathPrefix[] = "/org/gnome/desktop/notifications/application/";
constexpr char kGnomeEnableKey[] = "enable";

// Work that came before the session bus is bounded; beyond it, new work is dropped.
constexpr std::size_t kWaitingLimit = 1024;
// The clicks are saved this long after a change, together with the changes that follow.
constexpr guint kSaveDelayMs = 250;

// Asynchronous operations from their start until their callback has run (or was dropped).
std::atomic<std::size_t> calls_in_flight{0};

void count_started() noexcept { calls_in_flight.fetch_add(1); }
// Declared first in a callback, so that the count drops once everything else there is done.
struct CountFinished {
  CountFinished() = default;
  CountFinished(const CountFinished&) = delete;
  CountFinished& operator=(const CountFinished&) = delete;
  ~CountFinished() { calls_in_flight.fetch_sub(1); }
};

struct SchemaDeleter {
  void operator()(GSettingsSchema* schema) const noexcept { g_settings_schema_unref(schema); }
};
struct SchemaKeyDeleter {
  void operator()(GSettingsSchemaKey* key) const noexcept { g_settings_schema_key_unref(key); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaDeleter>;
using SchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, SchemaKeyDeleter>;

bool is_cancelled(const GErrorPtr& error) {
  return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
}

// `text` as valid UTF-8 (what a D-Bus string must be): invalid bytes and NULs become U+FFFD.
std::string valid_utf8(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(valid.view());
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

bool on_path(const std::string& program) {
  return GCharPtr(g_find_program_in_path(program.c_str())).view().size() > 0;
}

}  // namespace

std::string gnome_notification_settings_path(std::string_view app_id) {
  std::string id;
  for (const char c : app_id) {
    const char lower = g_ascii_tolower(c);
    const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    if (kept) {
      id += lower;
    } else if (id.empty() || id.back() != '-') {
      id += '-';
    }
  }
  // A character outside ASCII is several bytes: each became '-', and they collapsed like any run.
  if (id.empty()) return {};
  return kGnomeAppPathPrefix + id + "/";
}

GObjectPtr<GSettings> gnome_app_settings(GSettingsSchemaSource* schemas, std::string_view app_id) {
  assert_main_thread();
  if (!schemas) return {};
  const SchemaPtr schema(g_settings_schema_source_lookup(schemas, kGnomeAppSchema, TRUE));
  // Relocatable, with a boolean "enable": anything else is not GNOME's schema, and GSettings
  // would abort on it.
  if (!schema || g_settings_schema_get_path(schema.get()) != nullptr ||
      !g_settings_schema_has_key(schema.get(), kGnomeEnableKey)) {
    return {};
  }
  const SchemaKeyPtr key(g_settings_schema_get_key(schema.get(), kGnomeEnableKey));
  if (!g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()),
                            G_VARIANT_TYPE_BOOLEAN)) {
    return {};
  }
  const std::string path = gnome_notification_settings_path(app_id);
  if (path.empty()) return {};
  return GObjectPtr<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, path.c_str()));
}

GnomeAppSwitch gnome_app_switch(GSettingsSchemaSource* schemas, std::string_view app_id) {
  const GObjectPtr<GSettings> settings = gnome_app_settings(schemas, app_id);
  if (!settings) return GnomeAppSwitch::kNotInstalled;
  return g_settings_get_boolean(settings.get(), kGnomeEnableKey) ? GnomeAppSwitch::kOn
                                                                 : GnomeAppSwitch::kOff;
}

std::vector<std::string> notification_settings_command(
    std::string_view current_desktop, const std::function<bool(const std::string&)>& installed) {
  struct Known {
    std::string_view desktop;
    std::vector<std::vector<std::string>> commands;  // the first one installed is used
  };
  static const std::vector<Known> known = {
      {"GNOME", {{"gnome-control-center", "notifications"}}},
      {"KDE", {{"systemsettings", "kcm_notifications"}, {"systemsettings5", "kcm_notifications"}}},
      {"XFCE", {{"xfce4-notifyd-config"}}},
      {"X-Cinnamon", {{"cinnamon-settings", "notifications"}}},
      {"MATE", {{"mate-notification-properties"}}},
  };
  std::string_view rest = current_desktop;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    for (const Known& desktop : known) {
      if (!equal_ignoring_case(name, desktop.desktop)) continue;
      for (const auto& command : desktop.commands) {
        if (installed && installed(command.front())) return command;
      }
    }
  }
  return {};
}

// One D-Bus call in flight; owned by its callback.
struct DesktopNotifications::PendingCall {
  DesktopNotifications* owner;  // alive unless the call was cancelled
  std::string method;
  std::function<void(DesktopNotifications&, GVariant*)> done;
};

std::shared_ptr<DesktopNotifications> DesktopNotifications::create(Options options) {
  assert_main_thread();
  std::shared_ptr<DesktopNotifications> notifications(new DesktopNotifications(std::move(options)));
  notifications->start();
  return notifications;
}

DesktopNotifications::DesktopNotifications(Options options)
    : options_(std::move(options)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  load_clicks();
}

DesktopNotifications::~DesktopNotifications() { shutdown(); }

std::size_t DesktopNotifications::calls_in_flight_for_testing() noexcept {
  return calls_in_flight.load();
}

template <class F>
void DesktopNotifications::on_main_thread(F work) {
  post_to_main_thread([weak = weak_from_this(), work = std::move(work)]() mutable {
    // Locked here, on the main thread, where the last owner lets go too.
    if (const auto self = weak.lock(); self && !self->shut_down_) work(*self);
  });
}

void DesktopNotifications::start() {
  // GNOME's switch, followed from now on (the handler is disconnected at shutdown).
  gnome_switch_ = gnome_app_settings(g_settings_schema_source_get_default(), options_.app_id);
  if (gnome_switch_) {
    switch_signal_ = ScopedSignal(gnome_switch_.get(), "changed::enable",
                                  G_CALLBACK(&DesktopNotifications::on_switch_changed), this);
  }
  // The callback gets `this` only while nothing was cancelled: shutdown, which always comes
  // before destruction, cancels.
  count_started();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &DesktopNotifications::on_bus, this);
}

void DesktopNotifications::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  const CountFinished finished;
  GErrorPtr error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (is_cancelled(error)) return;
  auto& self = *static_cast<DesktopNotifications*>(data);
  const auto keep = self.shared_from_this();
  if (!connection) {
    log::debug("notifications: no session bus: ", error.message());
    self.bus_ = Bus::kNone;
  } else {
    self.connection_ = std::move(connection);
    self.subscribe();
  }
  const auto connected = [](DesktopNotifications& me) {
    me.bus_ = me.connection_ ? Bus::kReady : Bus::kNone;
    std::vector<std::function<void()>> waiting = std::exchange(me.waiting_, {});
    for (auto& work : waiting) {
      if (me.shut_down_) break;
      work();
    }
  };
  if (!self.connection_) {
    connected(self);
    return;
  }
  // Whether the server reads markup is known before the first notification goes out.
  self.probe_server([connected](DesktopNotifications& me, bool) { connected(me); });
}

void DesktopNotifications::subscribe() {
  struct Subscription {
    const char* sender;
    const char* interface;
    const char* member;
    const char* path;
    const char* arg0;
  };
  const Subscription subscriptions[] = {
      {kServerName, kServerInterface, "ActionInvoked", kServerPath, nullptr},
      {kServerName, kServerInterface, "ActivationToken", kServerPath, nullptr},
      {kServerName, kServerInterface, "NotificationClosed", kServerPath, nullptr},
      // A server that goes or comes: its notification ids and capabilities are not the last
      // one's.
      {"org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
       kServerName},
  };
  // `this` without a destroy function: every subscription is removed at shutdown, before
  // destruction, and GDBus delivers nothing for a subscription removed on this thread.
  for (const Subscription& s : subscriptions) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_.get(), s.sender, s.interface, s.member, s.path, s.arg0,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifications::on_signal, this, nullptr));
  }
}

void DesktopNotifications::on_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                     const gchar*, const gchar* signal, GVariant* parameters,
                                     gpointer data) {
  auto& self = *static_cast<DesktopNotifications*>(data);
  if (self.shut_down_) return;
  const auto keep = self.shared_from_this();  // the click handler may drop the last owner
  const std::string_view name(signal);
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    self.clicked(sender ? sender : "", id, action);
  } else if (name == "ActivationToken" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    self.activation_token(id, token);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self.forget(id);
  } else if (name == "NameOwnerChanged" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const gchar* owned = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &owned, &old_owner, &new_owner);
    if (std::string_view(owned) != kServerName) return;
    self.server_changed(new_owner);
  }
}

void DesktopNotifications::on_switch_changed(GSettings*, const gchar*, gpointer data) {
  auto& self = *static_cast<DesktopNotifications*>(data);
  if (self.shut_down_) return;
  const auto keep = self.shared_from_this();
  // Switched off: not allowed from now on, whatever the server says.
  if (self.switched_off()) self.store_watched(false);
  self.recheck_permission();
}

void DesktopNotifications::server_changed(std::string_view owner) {
  // Another server (or none): its numbers, capabilities and tokens are not the last one's.
  body_markup_.reset();
  pending_token_.reset();
  use_server(owner);
  // Gone: nothing can be shown from now on; the question is put again all the same, as a
  // server that is started on demand comes back when asked.
  if (owner.empty()) store_watched(false);
  recheck_permission();
}

void DesktopNotifications::when_connected(std::function<void()> work) {
  if (shut_down_) return;
  if (bus_ != Bus::kConnecting) {
    work();
    return;
  }
  if (waiting_.size() >= kWaitingLimit) {
    log::debug("notifications: too much waiting for the session bus; dropped");
    return;
  }
  waiting_.push_back(std::move(work));
}

void DesktopNotifications::call(const char* method, GVariant* parameters,
                                const GVariantType* reply_type,
                                std::function<void(DesktopNotifications&, GVariant*)> done,
                                bool bus) {
  if (!connection_ || shut_down_) {
    // Nobody to ask: a floating argument is released, and the answer is "no reply".
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    if (done) done(*this, nullptr);
    return;
  }
  count_started();
  g_dbus_connection_call(
      connection_.get(), bus ? kBusName : kServerName, bus ? kBusPath : kServerPath,
      bus ? kBusName : kServerInterface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(options_.call_timeout.count()), cancellable_.get(),
      &DesktopNotifications::on_call_done, new PendingCall{this, method, std::move(done)});
}

void DesktopNotifications::on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  const CountFinished finished;
  const std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GErrorPtr error;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // Cancelled: the owner may be gone, and the answer is dropped with the call.
  if (is_cancelled(error)) return;
  DesktopNotifications& self = *call->owner;
  const auto keep = self.shared_from_this();  // a reply may drop the last owner
  if (!reply) log::debug("notifications: ", call->method, " failed: ", error.message());
  if (call->done) call->done(self, reply.get());
}

void DesktopNotifications::probe_server(std::function<void(DesktopNotifications&, bool)> done) {
  call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
       [done = std::move(done)](DesktopNotifications& self, GVariant* reply) {
         if (reply) {
           GStrvPtr capabilities;
           gchar** raw = nullptr;
           g_variant_get(reply, "(^as)", &raw);
           capabilities.reset(raw);
           bool markup = false;
           for (gchar** c = capabilities.get(); c && *c; ++c) {
             if (std::string_view(*c) == "body-markup") markup = true;
           }
           self.body_markup_ = markup;
         }
         if (!reply) {
           if (done) done(self, false);
           return;
         }
         // Whose numbers the server's are: its connection's unique name on this bus.
         self.call(
             "GetNameOwner", g_variant_new("(s)", kServerName), G_VARIANT_TYPE("(s)"),
             [done](DesktopNotifications& me, GVariant* owner) {
               if (owner) {
                 const gchar* name = nullptr;
                 g_variant_get(owner, "(&s)", &name);
                 me.use_server(name);
               }
               if (done) done(me, true);
             },
             true);
       });
}

void DesktopNotifications::notify(const std::string& identifier, const std::string& title,
                                  const std::string& body) {
  if (!connection_) {
    log::debug("notifications: no session bus; a notification was not shown");
    return;
  }
  // Plain text throughout: the body is escaped unless the server is known to show it as it is.
  call("Notify",
       notify_parameters(options_.app_id, options_.icon, title, body, body_markup_.value_or(true)),
       G_VARIANT_TYPE("(u)"), [identifier](DesktopNotifications& self, GVariant* reply) {
         if (!reply) return;
         guint32 id = 0;
         g_variant_get(reply, "(u)", &id);
         self.track(id, identifier);
       });
}

GVariant* notify_parameters(std::string_view app_id, std::string_view icon, std::string_view title,
                            std::string_view body, bool body_markup) {
  std::string body_text = valid_utf8(body);
  if (body_markup) {
    // Plain text for a server that reads the body as markup.
    body_text = GCharPtr(g_markup_escape_text(body_text.c_str(), -1)).view();
  }
  const std::string summary = valid_utf8(title);
  const std::string entry(app_id);
  const std::string app_icon = valid_utf8(icon.empty() ? app_id : icon);
  const gchar* const actions[] = {kDefaultAction.data(), "Open", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  return g_variant_new("(susss@as@a{sv}i)", kAppName, guint32{0}, app_icon.c_str(), summary.c_str(),
                       body_text.c_str(), g_variant_new_strv(actions, -1),
                       g_variant_builder_end(&hints), gint32{-1});
}

bool DesktopNotifications::switched_off() const {
  return gnome_switch_ && !g_settings_get_boolean(gnome_switch_.get(), kGnomeEnableKey);
}

void DesktopNotifications::check_permission(
    std::function<void(DesktopNotifications&, bool, bool)> done) {
  const std::uint64_t question = ++permission_question_;
  probe_server([question, done = std::move(done)](DesktopNotifications& self, bool server) {
    // The switch is read when the answer is there, so that it is as fresh as the answer.
    done(self, server && !self.switched_off(), question == self.permission_question_);
  });
}

void DesktopNotifications::recheck_permission() {
  if (watched_.empty()) {
    // Nothing to keep current; a new server's capabilities are still worth knowing.
    probe_server(nullptr);
    return;
  }
  check_permission([](DesktopNotifications& self, bool allowed, bool newest) {
    // An answer overtaken by a later question says nothing about now.
    if (newest) {
      for (const auto& flag : self.watched_) flag->store(allowed);
    }
  });
}

void DesktopNotifications::store_watched(bool allowed) {
  // A question still out answers for the time before this: its answer is dropped.
  ++permission_question_;
  for (const auto& flag : watched_) flag->store(allowed);
}

std::string DesktopNotifications::server_key(std::string_view owner) const {
  if (owner.empty() || !connection_) return {};
  const gchar* guid = g_dbus_connection_get_guid(connection_.get());
  return std::string(guid ? guid : "") + " " + std::string(owner);
}

void DesktopNotifications::use_server(std::string_view owner) {
  server_owner_ = std::string(owner);
  if (clicks_.use_server(server_key(owner))) schedule_save();
}

void DesktopNotifications::track(std::uint32_t server_id, std::string identifier) {
  if (server_id == 0) return;  // not a notification id
  use_server(server_owner_);
  clicks_.remember(server_id, std::move(identifier));
  schedule_save();
}

void DesktopNotifications::forget(std::uint32_t server_id) {
  if (clicks_.forget(server_id)) schedule_save();
}

void DesktopNotifications::activation_token(std::uint32_t server_id, std::string_view token) {
  if (!policy::usable_activation_token(token)) {
    log::debug("notifications: an activation token that cannot be used");
    pending_token_.reset();
    return;
  }
  pending_token_.emplace(server_id, std::string(token));
}

void DesktopNotifications::clicked(std::string_view sender, std::uint32_t server_id,
                                   std::string_view action) {
  // The token, sent just before, belongs to this click only.
  std::string token;
  if (pending_token_ && pending_token_->first == server_id) token = pending_token_->second;
  pending_token_.reset();
  if (action != kDefaultAction) return;
  // Numbers mean something only for the server that gave them (the one that sent this).
  if (clicks_.server.empty() || clicks_.server != server_key(sender)) return;
  const std::string* identifier = clicks_.find(server_id);
  if (!identifier || !options_.on_click) return;
  options_.on_click(*identifier, std::move(token));
}

void DesktopNotifications::load_clicks() {
  if (options_.clicks_path.empty()) return;
  const auto text =
      files::read_small_file(options_.clicks_path, policy::NotificationClicks::kMaxFileBytes);
  if (!text) return;
  if (auto clicks = policy::read_notification_clicks(*text)) {
    clicks_ = std::move(clicks).value();
  } else {
    log::debug("notifications: notification-clicks.json is not valid: ",
               json::to_string(clicks.error()));
  }
}

void DesktopNotifications::schedule_save() {
  if (options_.clicks_path.empty() || save_source_ != 0 || shut_down_) return;
  save_source_ = g_timeout_add(kSaveDelayMs, &DesktopNotifications::on_save_due, this);
}

gboolean DesktopNotifications::on_save_due(gpointer data) {
  auto& self = *static_cast<DesktopNotifications*>(data);
  self.save_source_ = 0;
  self.save_clicks();
  return G_SOURCE_REMOVE;
}

void DesktopNotifications::save_clicks() {
  if (!files::write_file_replacing(options_.clicks_path,
                                   policy::write_notification_clicks(clicks_))) {
    log::warning("notifications: notification-clicks.json could not be written");
  }
}

void DesktopNotifications::shutdown() {
  assert_main_thread();
  if (shut_down_) return;
  shut_down_ = true;
  g_cancellable_cancel(cancellable_.get());
  for (const guint id : subscriptions_) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), id);
  }
  subscriptions_.clear();
  switch_signal_.disconnect();
  gnome_switch_.reset();
  waiting_.clear();
  watched_.clear();
  // A change not saved yet is saved now: the clicks of the notifications left on the screen
  // are there for the next run.
  if (save_source_ != 0) {
    g_source_remove(save_source_);
    save_source_ = 0;
    save_clicks();
  }
  connection_.reset();
  bus_ = Bus::kNone;
}

void DesktopNotifications::post(std::string identifier, std::string title, std::string body) {
  on_main_thread([identifier = std::move(identifier), title = std::move(title),
                  body = std::move(body)](DesktopNotifications& self) {
    self.when_connected([&self, identifier, title, body] { self.notify(identifier, title, body); });
  });
}

void DesktopNotifications::refresh_permission(std::shared_ptr<std::atomic<bool>> flag) {
  if (!flag) return;
  request_permission(std::move(flag), nullptr);
}

void DesktopNotifications::watch_permission(std::shared_ptr<std::atomic<bool>> flag) {
  if (!flag) return;
  on_main_thread([flag = std::move(flag)](DesktopNotifications& self) {
    self.watched_.push_back(flag);
    self.when_connected([&self] { self.recheck_permission(); });
  });
}

void DesktopNotifications::request_permission(std::shared_ptr<std::atomic<bool>> flag,
                                              Reply reply) {
  on_main_thread([flag = std::move(flag), reply = std::move(reply)](DesktopNotifications& self) {
    self.when_connected([&self, flag, reply] {
      self.check_permission([flag, reply](DesktopNotifications& me, bool allowed, bool newest) {
        if (newest) {
          if (flag) flag->store(allowed);
          for (const auto& watched : me.watched_) watched->store(allowed);
        }
        if (reply) reply(allowed);
      });
    });
  });
}

void DesktopNotifications::denied(Reply reply) {
  on_main_thread([reply = std::move(reply)](DesktopNotifications& self) {
    if (reply) reply(self.switched_off());
  });
}

void DesktopNotifications::open_settings() {
  on_main_thread([](DesktopNotifications&) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::vector<std::string> command =
        notification_settings_command(desktop ? desktop : "", &on_path);
    if (command.empty()) {
      log::debug("notifications: no notification settings known for this desktop");
      return;
    }
    std::vector<gchar*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<gchar*>(arg.c_str()));
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD the program is started through an intermediate process:
    // nothing is left to wait for.
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, error.out())) {
      log::debug("notifications: ", command.front(), " could not be started: ", error.message());
    }
  });
}

}  // namespace kestrin::platform
