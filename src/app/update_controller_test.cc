// The update check's rules with a fake updater, fake dialogs and a settable clock: when it runs,
// what it shows, and the last-update-check file.
#include "app/update_controller.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"

namespace kestrin::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The answers are set through plain fields before a check starts. The counters of `check` and
// `tidy` are atomic because the controller runs those two on the pool's worker while the test
// reads them from the main thread; the rest is touched on the main thread.
class FakeUpdater : public Updater {
 public:
  Installation installation() override { return kind; }
  Result<std::optional<Offer>, std::string> check() override {
    checks.fetch_add(1);
    // A failure wins over an offer that is also set; with neither, the empty `offer` is the answer
    // for "no newer version".
    if (check_fails) return Err{std::string("offline")};
    return offer;
  }
  void tidy() override { tidied.fetch_add(1); }
  // Answers at once unless `hold_install`: then the answer waits in `pending_install`.
  void install(const Offer& o, std::function<void(Installed)> done) override {
    installed.push_back(o.version);
    Installed outcome = install_fails ? Installed(Err{std::string("download: bad_signature")})
                                      : Installed(std::string("/opt/kestrin/bin/kestrin"));
    // Answering inside the call means `installed()` of the controller runs before `install`
    // returns. Holding the answer keeps the install under way, so that a test can act in between.
    if (hold_install) {
      pending_install = [done = std::move(done), outcome] { done(outcome); };
    } else {
      done(std::move(outcome));
    }
  }
  // Counts only and leaves `pending_install` in place, so a test can still deliver an answer after
  // the cancel.
  void cancel() override { ++cancels; }

  Installation kind = Installation::kSelfUpdating;
  std::optional<Offer> offer;
  bool check_fails = false;
  bool install_fails = false;
  bool hold_install = false;
  std::function<void()> pending_install;
  std::atomic<int> checks{0};
  std::atomic<int> tidied{0};
  int cancels = 0;
  std::vector<std::string> installed;  // main thread
};

// Records what would be shown, in order. An offer is listed as "offer" among the message texts,
// and its callback is kept in `pending`: until the test calls it the offer counts as open and
// `update_running` stays set.
class FakeDialogs : public UpdateDialogs {
 public:
  bool window_present() override { return window; }
  void message(std::string_view text) override { shown.emplace_back(text); }
  void offer(std::function<void(bool)> answer) override {
    shown.emplace_back("offer");
    pending = std::move(answer);
  }
  bool window = true;
  std::vector<std::string> shown;
  std::function<void(bool)> pending;
};

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in this string in place, so the folder's real name is known only
    // after the call.
    std::string pattern = std::filesystem::temp_directory_path() / "kestrin-updates-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The controller copies these pointers, so giving `state_` a new object later does not reach a
    // controller already built. The clock is read through `this` at each call. The "data" folder
    // does not exist yet; the first recorded check creates it.
    controller_ = std::make_shared<UpdateController>(UpdateControllerDeps{
        .state = state_,
        .pool = &pool_,
        .updater = updater_,
        .dialogs = dialogs_,
        .data_dir = folder_ + "/data",
        .restart = [this](const std::string& program) { restarted_.push_back(program); },
        .now = [this] { return now_; }});
  }
  void TearDown() override {
    pool_.shutdown();
    std::filesystem::remove_all(folder_);
  }

  // Lets the worker and the main thread finish what they were given.
  void settle() {
    // One round covers a step on the worker and the main-thread step it posts: the check, then
    // `checked()`. The further rounds pick up work that those steps post in turn.
    for (int round = 0; round < 3; ++round) {
      auto idle = std::make_shared<std::atomic<bool>>(false);
      pool_.post([idle] { idle->store(true); });
      // Waits up to about 5 s for the marker task; the pool's single worker cannot run it while an
      // earlier task is still running.
      for (int i = 0; i < 5000 && !idle->load(); ++i) g_usleep(1000);
      // FALSE keeps the call from blocking, so the loop ends as soon as nothing is ready.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  }
  std::optional<std::string> file() {
    return files::read_small_file(folder_ + "/data/last-update-check");
  }
  // Sets the time in memory only, so a file found afterwards was written by the controller.
  void last_check(std::optional<std::uint64_t> when) {
    state_->last_update_check.with([&](std::optional<std::uint64_t>& v) { v = when; });
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  runtime::ThreadPool pool_{1};
  std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  std::shared_ptr<UpdateController> controller_;
  // A restart is only recorded, so the test carries on where the program would have ended.
  std::vector<std::string> restarted_;
  std::int64_t now_ = 1'800'000'000;
  std::string folder_;
};

TEST_F(UpdatesTest, AutomaticChecksRunAtMostOnceADay) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> last_ago;  // seconds before now; negative: in the future
    bool runs;
  };
  // The limit is 86400 s: 23 hours give 82800, which is below it and too early, while exactly 24
  // hours give 86400, which is not below it and runs. A time 3600 s ahead counts as an age of 0,
  // so it is not due.
  const Case cases[] = {
      {"never checked", std::nullopt, true},
      {"23 hours ago", 23 * 3600, false},
      {"exactly 24 hours ago", 24 * 3600, true},
      {"25 hours ago", 25 * 3600, true},
      {"in the future (clock set back)", -3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = updater_->checks.load();
    // Clears the file of the case before, so that `file()` shows what this case wrote.
    std::filesystem::remove_all(folder_ + "/data");
    last_check(c.last_ago
                   ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(now_ - *c.last_ago))
                   : std::nullopt);
    controller_->check_updates(false);
    settle();
    EXPECT_EQ(updater_->checks.load() - before, c.runs ? 1 : 0);
    // The time is written when a check starts: digits only, no line end.
    EXPECT_EQ(file(), c.runs ? std::optional<std::string>(std::to_string(now_)) : std::nullopt);
    // Holds for the cases that are not due as well: the flag is taken before the time is looked at
    // and must be given back.
    EXPECT_FALSE(state_->update_running.load());
  }
  EXPECT_THAT(dialogs_->shown, IsEmpty());  // an automatic check that finds nothing says nothing
}

TEST_F(UpdatesTest, ManualChecksAnswerAndLeaveTheDayAlone) {
  // A check 60 s ago would hold back an automatic one. A manual check skips `due_automatically()`
  // altogether, so it runs and writes no file.
  last_check(static_cast<std::uint64_t>(now_ - 60));
  controller_->check_updates(true);
  settle();
  updater_->check_fails = true;
  controller_->check_updates(true);
  settle();
  EXPECT_THAT(dialogs_->shown, ElementsAre(std::string(UpdateController::kUpToDate),
                                           std::string(UpdateController::kCheckFailed)));
  EXPECT_EQ(updater_->checks.load(), 2);
  EXPECT_EQ(file(), std::nullopt);
  // An automatic check that fails offline says nothing.
  last_check(std::nullopt);
  controller_->check_updates(false);
  settle();
  EXPECT_EQ(dialogs_->shown.size(), 2u);
}

TEST_F(UpdatesTest, AnOfferIsInstalledOnlyOnConsent) {
  updater_->offer = Updater::Offer{.version = "0.2.0", .url = "https://x/p", .signature = "s"};
  controller_->check_updates(true);
  settle();
  ASSERT_THAT(dialogs_->shown, ElementsAre("offer"));
  // While the offer is open another check is dropped silently.
  controller_->check_updates(true);
  settle();
  EXPECT_EQ(updater_->checks.load(), 1);
  // The callback is taken out before it runs, so `pending` is empty again for the next offer and
  // no answer is given twice.
  std::exchange(dialogs_->pending, nullptr)(false);  // "Later"
  settle();
  EXPECT_THAT(updater_->installed, IsEmpty());
  EXPECT_FALSE(state_->update_running.load());

  controller_->check_updates(true);
  settle();
  std::exchange(dialogs_->pending, nullptr)(true);  // "Install and restart"
  settle();
  EXPECT_THAT(updater_->installed, ElementsAre("0.2.0"));
  EXPECT_THAT(restarted_, ElementsAre("/opt/kestrin/bin/kestrin"));

  // A failed install says so and the program runs on.
  restarted_.clear();
  // A successful install leaves `update_running` set, as the program is about to be replaced. Here
  // it runs on, and without this reset the next check would be dropped.
  state_->update_running.store(false);
  updater_->install_fails = true;
  dialogs_->shown.clear();
  controller_->check_updates(true);
  settle();
  std::exchange(dialogs_->pending, nullptr)(true);
  settle();
  EXPECT_THAT(dialogs_->shown, ElementsAre("offer", std::string(UpdateController::kInstallFailed)));
  EXPECT_THAT(restarted_, IsEmpty());
  EXPECT_FALSE(state_->update_running.load());

  // No window to offer it in: dropped without a word.
  dialogs_->window = false;
  dialogs_->shown.clear();
  controller_->check_updates(true);
  settle();
  EXPECT_THAT(dialogs_->shown, IsEmpty());
  EXPECT_FALSE(state_->update_running.load());
}

// The automatic call returns before it takes the flag or tidies; the manual one shows the reason
// and gives the flag back. Six calls thus leave three messages. The kind is asked for at each
// check, so one controller serves all three.
TEST_F(UpdatesTest, CopiesThatCannotUpdateThemselvesNeverCheck) {
  for (const auto kind : {Updater::Installation::kPackageManager, Updater::Installation::kOther,
                          Updater::Installation::kUnprotected}) {
    updater_->kind = kind;
    controller_->check_updates(false);
    controller_->check_updates(true);
    settle();
  }
  EXPECT_EQ(updater_->checks.load(), 0);
  EXPECT_EQ(updater_->tidied.load(), 0);
  EXPECT_EQ(file(), std::nullopt);
  EXPECT_THAT(dialogs_->shown, ElementsAre(std::string(UpdateController::kPackageManaged),
                                           std::string(UpdateController::kNotUpdatable),
                                           std::string(UpdateController::kUnprotected)));
}

TEST_F(UpdatesTest, AnAdministeredCopyChecksAndTidiesOnceAtStart) {
  updater_->kind = Updater::Installation::kAdministered;
  controller_->check_updates(false);
  settle();
  // The first check recorded its time; forgetting it makes the second automatic check due, which
  // shows that tidying is not repeated even when a check runs.
  last_check(std::nullopt);
  controller_->check_updates(false);
  settle();
  controller_->check_updates(true);
  settle();
  EXPECT_EQ(updater_->checks.load(), 3);
  EXPECT_EQ(updater_->tidied.load(), 1) << "once, with the first automatic check";
}

TEST_F(UpdatesTest, QuitDuringAnInstallCancelsItAndDropsItsAnswer) {
  updater_->offer = Updater::Offer{.version = "0.2.0", .url = "https://x/p", .signature = "s"};
  updater_->hold_install = true;
  controller_->check_updates(true);
  settle();
  std::exchange(dialogs_->pending, nullptr)(true);
  settle();
  ASSERT_TRUE(updater_->pending_install);
  // The second call finds `stopped_` set and returns, hence one cancel. The controller is still
  // alive, so it is `stopped_`, not the weak pointer, that drops the late answer below.
  controller_->shutdown();
  controller_->shutdown();
  EXPECT_EQ(updater_->cancels, 1);
  updater_->pending_install();  // an answer that comes all the same is dropped
  settle();
  EXPECT_THAT(restarted_, IsEmpty());
  EXPECT_THAT(dialogs_->shown, ElementsAre("offer"));
}

TEST_F(UpdatesTest, AFailedInstallIsAWarning) {
  std::vector<std::string> lines;
  log::set_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  updater_->offer = Updater::Offer{.version = "0.2.0", .url = "https://x/p", .signature = "s"};
  updater_->install_fails = true;
  controller_->check_updates(true);
  settle();
  std::exchange(dialogs_->pending, nullptr)(true);
  settle();
  // The sink refers to the local `lines`, so it is taken out before that goes out of scope.
  log::set_sink_for_testing({});
  EXPECT_THAT(lines,
              ElementsAre("update: the update could not be installed: download: bad_signature"));
}

TEST_F(UpdatesTest, NothingRunsInSelfCheckMode) {
  state_ = std::make_shared<state::RuntimeState>(true);
  // Builds a second controller, since the one made at the start still holds the former state. With
  // the mode on, `check_updates` returns first thing, for a manual check too, without a message.
  SetUp();
  controller_->check_updates(false);
  controller_->check_updates(true);
  settle();
  EXPECT_EQ(updater_->checks.load(), 0);
  EXPECT_THAT(dialogs_->shown, IsEmpty());
}

}  // namespace
}  // namespace kestrin::app
