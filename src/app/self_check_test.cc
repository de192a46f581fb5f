// Self-check mode and the window inspection, as tables: what each title leads to, and what the
// self-check notification task does. A fake window, real timers, no display.
#include "app/self_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/testing/fake_window.h"
#include "base/files.h"
#include "platform/testing/main_loop.h"
#include "platform/testing/private_session.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"

namespace kestrin::app {
namespace {

using platform::testing::drain_main_loop;
using platform::testing::run_main_loop_until;
using testing::FakeWindow;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each test gets its own data folder and real timers on a pool of one thread. The callbacks given
// to SelfCheck record into lines_ and notified_, and the fake window into its events. These
// outlive a single SelfCheck, so a table test clears what it compares before each case.
class SelfCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = platform::testing::TempXdgHome::create("self-check");
    ASSERT_TRUE(home_);
    dir_ = home_->data().string();
    ASSERT_TRUE(files::make_folders(dir_));
  }
  void TearDown() override {
    // The timers were built on the pool, so they stop before it does.
    timers_.shutdown();
    pool_.shutdown();
  }
  // Replaces state_ as well, so a flag that a case needs must be set after this call. The delay of
  // zero makes the notification due at once instead of after ten seconds.
  std::shared_ptr<SelfCheck> make(bool smoke_test) {
    state_ = std::make_shared<state::RuntimeState>(smoke_test);
    return std::make_shared<SelfCheck>(
        SelfCheckDeps{.state = state_,
                      .timers = &timers_,
                      .window = window_,
                      .window_report = [] { return WindowReport{}; },
                      .notify =
                          [this](std::string_view id, std::string_view title, std::string_view) {
                            // Recorded before the result is given, so a notification that is
                            // refused still counts as handed over.
                            notified_.push_back(std::string(id) + " " + std::string(title));
                            return notify_works_;
                          },
                      .data_dir = dir_,
                      .smoke_line = [this](std::string_view line) { lines_.emplace_back(line); },
                      .notification_delay = std::chrono::milliseconds(0)});
  }
  // Empty when there is no report file, which is what a case with std::nullopt expects.
  std::optional<std::string> page_report() {
    return files::read_small_file(dir_ + "/desktop-smoke-dom.json");
  }

  std::optional<platform::testing::TempXdgHome> home_;
  std::string dir_;
  // Declared ahead of timers_, which is built from it: members are made in this order and
  // destroyed in the reverse one.
  runtime::ThreadPool pool_{1};
  runtime::Timers timers_{pool_};
  std::shared_ptr<state::RuntimeState> state_;
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  std::vector<std::string> lines_;
  std::vector<std::string> notified_;
  bool notify_works_ = true;
};

// What a title change leads to, by mode and by whether an inspection is waiting.
TEST_F(SelfCheckTest, TitlesAreReportsOrTheFixtureSayingItIsReady) {
  struct Case {
    const char* name;
    bool smoke_test;
    bool inspect_pending;
    std::string title;
    std::optional<std::string> report;  // written to desktop-smoke-dom.json
    // Only an accepted report lowers the flag. True here means that the title was passed over and
    // the inspection goes on waiting.
    bool pending_after;
    std::vector<std::string> lines;
  };
  const std::string report = R"({"loginForm":false})";
  // The report that is too long has 1,024 characters after the prefix; it must count as no report
  // at all, so nothing is written and the flag stays up. The last title differs from the fixture's
  // only in the case of its first letter, which is enough to start nothing.
  const Case cases[] = {
      {"a report for the inspection", false, true, "Kestrin inspect " + report, report, false, {}},
      {"a report nobody asked for",
       false,
       false,
       "Kestrin inspect " + report,
       std::nullopt,
       false,
       {}},
      {"a report too long",
       false,
       true,
       "Kestrin inspect " + std::string(1024, 'x'),
       std::nullopt,
       true,
       {}},
      {"another title", false, true, "Settings", std::nullopt, true, {}},
      {"the fixture, in self-check mode",
       true,
       false,
       "Kestrin smoke ready",
       std::nullopt,
       false,
       {"local-fixture-loaded"}},
      {"the fixture's title elsewhere",
       false,
       false,
       "Kestrin smoke ready",
       std::nullopt,
       false,
       {}},
      {"not quite the fixture's title",
       true,
       false,
       "kestrin smoke ready",
       std::nullopt,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder: without this, the first case's report would still be there for
    // the second, which expects none.
    std::filesystem::remove(dir_ + "/desktop-smoke-dom.json");
    lines_.clear();
    auto self_check = make(c.smoke_test);
    state_->inspect_pending.store(c.inspect_pending);
    self_check->title_changed(c.title);
    EXPECT_EQ(page_report(), c.report);
    EXPECT_EQ(state_->inspect_pending.load(), c.pending_after);
    EXPECT_THAT(lines_, ElementsAreArray(c.lines));
    // In self-check mode the ready title has started a timer. It is cancelled here so that its
    // task does not run on into the next case.
    self_check->shutdown();
  }
}

// The self-check notification, once the fixture has loaded: the window comes forward, then the
// notification is posted and the window hides (to come back at the notification's click).
TEST_F(SelfCheckTest, TheNotificationTaskFollowsThePermission) {
  struct Case {
    const char* name;
    bool allowed;
    bool notify_works;
    std::vector<std::string> lines;
    std::vector<std::string> window;
  };
  // Without a notification service the post is tried and fails: the lines end with the fixture's,
  // and the window has come forward but does not hide.
  const Case cases[] = {
      {"allowed",
       true,
       true,
       {"local-fixture-loaded", "native-notification-submitted", "window-hidden"},
       {"focus", "hide"}},
      {"not allowed",
       false,
       true,
       {"local-fixture-loaded", "notification-permission-not-granted"},
       {"focus"}},
      {"no notification service", true, false, {"local-fixture-loaded"}, {"focus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    notified_.clear();
    window_->events.clear();
    notify_works_ = c.notify_works;
    auto self_check = make(true);
    // Set between make(), which has just replaced state_, and the title, which starts the task
    // that reads the permission.
    state_->notifications_allowed->store(c.allowed);
    self_check->title_changed("Kestrin smoke ready");
    // Over once the permission was looked at and, when allowed, the notification handed over.
    ASSERT_TRUE(run_main_loop_until([&] {
      // The number of lines alone would not do. Without a notification service the one expected
      // line is there as soon as the title is handled, before the timer has fired, so the wait
      // also asks for the attempt to notify.
      return lines_.size() == c.lines.size() && notified_.size() == (c.allowed ? 1u : 0u);
    }));
    // Runs what is still queued, so that a line or a window event too many shows up in the checks
    // below.
    drain_main_loop();
    EXPECT_THAT(lines_, ElementsAreArray(c.lines));
    EXPECT_THAT(window_->events, ElementsAreArray(c.window));
    const std::vector<std::string> notified =
        c.allowed ? std::vector<std::string>{"smoke-test Kestrin test"}
                  : std::vector<std::string>{};
    EXPECT_EQ(notified_, notified);
  }
}

TEST_F(SelfCheckTest, AnInspectionWritesTheWindowReportAndAsksThePage) {
  auto self_check = make(false);
  // The fake window records the text returned here in place of the script, so the event list can
  // be compared without spelling the script out.
  window_->describe_script = [](std::string_view) { return "inspection script"; };
  self_check->inspect_window();
  // Still waiting, because the fake page sends no title back and only title_changed() lowers the
  // flag.
  EXPECT_TRUE(state_->inspect_pending.load());
  EXPECT_THAT(window_->events, ElementsAre("inspection script"));
  EXPECT_TRUE(files::read_small_file(dir_ + "/desktop-smoke-inspect.json"));
  EXPECT_THAT(lines_, IsEmpty());
}

}  // namespace
}  // namespace kestrin::app
