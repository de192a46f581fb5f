// The update check: automatic once the start-up navigation is over and at most once a day, or asked
// for from the menu's "Check for Updates…"; a newer version is offered in a dialog, and on consent
// downloaded, verified, installed and restarted into.
//
// Only a self-updating install checks on its own: the program running from a bundle folder it
// may replace (<bundle>/bin/kestrin, the bundle outside /usr). A copy installed by the system's
// package manager is updated by it; asked from the menu, it says so.
//
// Main thread; the check and the install run on the pool and come back here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/thread_pool.h"
#include "state/runtime_state.h"

namespace kestrin::app {

// What the program's updater does, step by step. check() and install() block: a worker.
class Updater {
 public:
  enum class Installation {
    kSelfUpdating,    // a bundle this program may replace
    kPackageManager,  // installed under /usr: the system's package manager updates it
    kOther,           // run from elsewhere (a build folder): it cannot update itself
  };
  // A newer version, as the check found it.
  struct Offer {
    std::string version;
    std::string url;
    std::string signature;
  };

  virtual ~Updater() = default;
  virtual Installation installation() = 0;
  // Nothing when no newer version is offered; an error (for the log) when the check failed.
  virtual Result<std::optional<Offer>, std::string> check() = 0;
  // Downloads, verifies and installs the offer; the program to start afterwards, or an error.
  virtual Result<std::string, std::string> install(const Offer& offer) = 0;
};

// The dialogs over the main window, shown without waiting. Main thread.
class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // Whether the main window is there to show a dialog over.
  virtual bool window_present() = 0;
  // The informational dialog titled "Kestrin" with `text` and one button.
  virtual void message(std::string_view text) = 0;
  // The offer: "Kestrin update", "A new version of Kestrin is available. Install and restart?",
  // "Install and restart" / "Later"; `answer` gets whether the first was chosen.
  virtual void offer(std::function<void(bool accepted)> answer) = 0;
};

struct UpdateControllerDeps {
  std::shared_ptr<state::RuntimeState> state;
  runtime::ThreadPool* pool = nullptr;
  std::shared_ptr<Updater> updater;
  std::shared_ptr<UpdateDialogs> dialogs;
  std::string data_dir;
  // Ends the program and starts `program` in its place. Main thread.
  std::function<void(const std::string& program)> restart;
  std::function<std::int64_t()> now;  // Unix time in seconds
};

class UpdateController : public std::enable_shared_from_this<UpdateController> {
 public:
  static constexpr std::uint64_t kInterval = 24 * 60 * 60;
  // The time of the last automatic check, in the data folder.
  static constexpr std::string_view kLastCheckFile = "last-update-check";
  static constexpr std::string_view kUpToDate = "You're up to date.";
  static constexpr std::string_view kCheckFailed =
      "Updates could not be checked right now. Please try again later.";
  static constexpr std::string_view kInstallFailed =
      "The update could not be installed. Please try again later.";
  static constexpr std::string_view kPackageManaged =
      "This copy of Kestrin was installed by your system's package manager, which keeps it up to "
      "date.";
  static constexpr std::string_view kNotUpdatable =
      "This copy of Kestrin cannot update itself. Install it from a Kestrin package to receive "
      "updates.";

  explicit UpdateController(UpdateControllerDeps deps);
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  // Reads the time of the last automatic check (kLastCheckFile); a missing file leaves it as it
  // is, an invalid one clears it. Main thread.
  void load_state();
  // Starts a check unless one (or its offer, or an install) is under way, or in self-check
  // mode. `manual` for the menu's item; an automatic check runs at most once in 24 hours.
  void check_updates(bool manual);
  // Stops what is pending: later answers are dropped. Idempotent.
  void shutdown();

 private:
  bool due_automatically();
  void checked(Result<std::optional<Updater::Offer>, std::string> outcome, bool manual);
  void answered(bool accepted, Updater::Offer offer);
  void installed(Result<std::string, std::string> outcome);
  void done();

  UpdateControllerDeps deps_;
  bool stopped_ = false;
};

}  // namespace kestrin::app
