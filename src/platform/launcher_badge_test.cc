// The launcher badge on a private session bus, watched the way a dock watches it: a connection of
// its own listening for the launcher-entry signal. No display.
#include "platform/launcher_badge.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/private_session.h"

namespace kestrin::platform {
namespace {

constexpr char kAppId[] = "test.kestrin.Kestrin";

// Starts one bus for the whole test program. The folder comes first because the bus is started in
// its root, and TearDown goes in the reverse order.
class PrivateSession : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = testing::TempXdgHome::create("badge");
    ASSERT_TRUE(home_) << "no temporary folder";
    bus_ = testing::PrivateSessionBus::start(home_->root());
    ASSERT_TRUE(bus_) << "dbus-daemon did not start";
  }
  void TearDown() override {
    bus_.reset();
    home_.reset();
  }

  // Reads bus_ without a check, so it may be called only between SetUp and TearDown.
  static const std::string& bus_address() { return bus_->address(); }

 private:
  static inline std::optional<testing::TempXdgHome> home_;
  static inline std::optional<testing::PrivateSessionBus> bus_;
};

// Registered during static initialisation, so that it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
[[maybe_unused]] const auto* const kPrivateSession =
    ::testing::AddGlobalTestEnvironment(new PrivateSession);

using testing::run_main_loop_until;

// One Update signal as a dock receives it.
struct Update {
  std::string path;
  std::string arguments;  // the signal's arguments, printed with their types

  bool operator==(const Update&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to print an Update when a
// comparison fails.
void PrintTo(const Update& update, std::ostream* out) {
  *out << update.path << " " << update.arguments;
}

// A dock: a connection of its own that records every launcher-entry Update on the bus.
class Dock {
 public:
  Dock() {
    GErrorPtr error;
    // Opened by address, this connection is separate from the shared one that g_bus_get hands out.
    // The message bus flag makes it register with the bus and get a name of its own.
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        PrivateSession::bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) return;
    // The null sender and null path match an Update from any connection and any path, so a signal
    // sent from a wrong path is recorded and fails the comparison. The handler is called from the
    // main loop, so updates grows only while that loop runs.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
            GVariant* parameters, gpointer data) {
          // TRUE adds type annotations, so a count sent with another integer type would print
          // differently from "<int64 7>".
          GCharPtr printed(g_variant_print(parameters, TRUE));
          static_cast<Dock*>(data)->updates.push_back({path, std::string(printed.view())});
        },
        this, nullptr);
    // A round trip: the bus has taken the match rule before anything is sent.
    const GVariantPtr id(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    // Stays false when the connection or the round trip failed; a constructor cannot use ASSERT,
    // so each test that makes a dock checks ready() first.
    ready_ = id != nullptr;
  }
  ~Dock() {
    // The handler holds a plain pointer to this dock, so it is removed before the dock goes, and
    // while the connection is still open.
    if (subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    testing::drain_main_loop();
  }
  Dock(const Dock&) = delete;
  Dock& operator=(const Dock&) = delete;

  bool ready() const { return ready_; }
  // Holds as soon as there are at least count updates; surplus ones show up only when a test
  // compares the vector or its size.
  bool wait_for(std::size_t count) {
    return run_main_loop_until([&] { return updates.size() >= count; });
  }

  std::vector<Update> updates;

 private:
  GObjectPtr<GDBusConnection> connection_;
  guint subscription_ = 0;
  bool ready_ = false;
};

// For 7 and true the dictionary reads {'count': <int64 7>, 'count-visible': <true>}. The
// comparison is on text, so the order in which emit adds the two entries matters.
std::string shown(std::int64_t count, bool visible) {
  return "('application://test.kestrin.Kestrin.desktop', {'count': <int64 " +
         std::to_string(count) + ">, 'count-visible': <" + (visible ? "true" : "false") + ">})";
}

TEST(LauncherBadge, SendsTheCountCappedAndHidesItAtZeroOrBelow) {
  Dock dock;
  ASSERT_TRUE(dock.ready());
  LauncherBadge badge(kAppId);
  EXPECT_EQ(badge.app_uri(), "application://test.kestrin.Kestrin.desktop");
  const std::string& path = badge.object_path();
  EXPECT_TRUE(g_variant_is_object_path(path.c_str())) << path;
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(path.rfind("/com/canonical/unity/launcherentry/", 0), 0u) << path;

  // Covers both sides of the cap and of zero. The two extremes of the type show that the count is
  // clamped without arithmetic that could overflow.
  const struct {
    std::int64_t count;
    std::string expected;
  } cases[] = {
      {7, shown(7, true)},
      {12000, shown(9999, true)},
      {0, shown(0, false)},
      {-3, shown(0, false)},
      {1, shown(1, true)},
      {9999, shown(9999, true)},
      {10000, shown(9999, true)},
      {std::numeric_limits<std::int64_t>::max(), shown(9999, true)},
      {std::numeric_limits<std::int64_t>::min(), shown(0, false)},
  };
  // The first count may go out before the bus is there: it is sent once it is.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].count);
    badge.set(cases[i].count);
    // Round i needs i + 1 updates in total: the second case waits for two and then reads
    // updates[1]. It has to be an ASSERT, since a missing update would put that index out of
    // range.
    ASSERT_TRUE(dock.wait_for(i + 1));
    EXPECT_EQ(dock.updates[i], (Update{path, cases[i].expected}));
  }
  EXPECT_EQ(dock.updates.size(), std::size(cases));
}

TEST(LauncherBadge, CountsSetBeforeTheBusArrivesSendOnlyTheLast) {
  Dock dock;
  ASSERT_TRUE(dock.ready());
  LauncherBadge badge(kAppId);
  // The main loop does not run between the constructor and these two calls, so on_bus cannot have
  // come in between: 5 is stored and then replaced by 7.
  badge.set(5);
  badge.set(7);
  ASSERT_TRUE(dock.wait_for(1));
  // The first update proves that the connection is there, so this count takes the direct way
  // through set.
  badge.set(0);
  ASSERT_TRUE(dock.wait_for(2));
  EXPECT_EQ(dock.updates, (std::vector<Update>{{badge.object_path(), shown(7, true)},
                                               {badge.object_path(), shown(0, false)}}));
}

TEST(LauncherBadge, PathIsFixedByTheApplication) {
  // Path and URI are computed in the constructor, so this test needs neither a dock nor a running
  // main loop.
  const LauncherBadge first(kAppId);
  const LauncherBadge again(kAppId);
  const LauncherBadge other("org.example.Other");
  EXPECT_EQ(first.object_path(), again.object_path());
  EXPECT_NE(first.object_path(), other.object_path());
  EXPECT_EQ(other.app_uri(), "application://org.example.Other.desktop");
}

TEST(LauncherBadge, GoingBeforeTheBusArrivesIsClean) {
  Dock dock;
  ASSERT_TRUE(dock.ready());
  {
    // Destroyed while g_bus_get is still pending and a count is stored. The callback comes later
    // with a pointer to the dead badge and must return on the cancellation before using it.
    LauncherBadge badge(kAppId);
    badge.set(3);
  }
  testing::drain_main_loop();
  LauncherBadge badge(kAppId);
  badge.set(4);
  ASSERT_TRUE(dock.wait_for(1));
  // The single entry also shows that the 3 stored in the destroyed badge was not sent.
  EXPECT_EQ(dock.updates, (std::vector<Update>{{badge.object_path(), shown(4, true)}}));
}

}  // namespace
}  // namespace kestrin::platform
