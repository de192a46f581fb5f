// The update check: automatic once the start-up navigation is over and at most once a day, or asked
// for from the menu's "Check for Updates…"; a newer version is offered in a dialog, and on consent
// downloaded, verified, installed and restarted into.
//
// Only a self-updating install checks on its own: the program running from a bundle folder it
// may replace (<bundle>/bin/kestrin, the bundle outside /usr), or one only an administrator may
// replace whose privileged helper root alone may change (update::installation_of). A copy
// installed by the system's package manager is updated by it; asked from the menu, it says so,
// as does a copy that cannot update itself, with the reason.
//
// Main thread; the check runs on the pool and comes back here. The install holds no worker:
// the updater runs the download on a thread of its own and waits for the administrator's answer
// through a child watch of the main loop (see ProgramUpdater).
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
#include "update/install.h"

namespace kestrin::app {

// What the program's updater does, step by step.
class Updater {
 public:
  using Installation = update::Installation;
  // A newer version, as the check found it.
  struct Offer {
    std::string version;
    std::string url;
    std::string signature;
  };

  // The program to start once the update is in place, or what failed (for the log).
  using Installed = Result<std::string, std::string>;

  virtual ~Updater() = default;
  // What kind of copy this program is. A few file checks: any thread.
  virtual Installation installation() = 0;
  // Nothing when no newer version is offered; an error (for the log) when the check failed.
  // Blocking: a worker.
  virtual Result<std::optional<Offer>, std::string> check() = 0;
  // Removes what interrupted installs left behind. Blocking: a worker.
  virtual void tidy() = 0;
  // Starts to download, verify and install the offer and returns at once; `done` is called on
  // the main thread when it has ended, unless cancel() came first. Main thread.
  virtual void install(const Offer& offer, std::function<void(Installed)> done) = 0;
  // Ends an install under way without waiting for it: the download is cancelled and an
  // administrator's prompt still open is ended. Idempotent. Main thread.
  virtual void cancel() = 0;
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
  static constexpr std::string_view kUnprotected =
      "This copy of Kestrin cannot update itself: its folder needs an administrator to change "
      "it, but other users may change its updater. Ask your administrator to reinstall it.";

  explicit UpdateController(UpdateControllerDeps deps);
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  // Reads the time of the last automatic check (kLastCheckFile); a missing file leaves it as it
  // is, an invalid one clears it. Main thread.
  void load_state();
  // Starts a check unless one (or its offer, or an install) is under way, or in self-check
  // mode. `manual` for the menu's item; an automatic check runs at most once in 24 hours.
  void check_updates(bool manual);
  // Stops what is pending without waiting for it: later answers are dropped, and an install
  // under way is cancelled. Idempotent.
  void shutdown();

 private:
  bool due_automatically();
  void checked(Result<std::optional<Updater::Offer>, std::string> outcome, bool manual);
  void answered(bool accepted, Updater::Offer offer);
  void installed(Updater::Installed outcome);
  void done();

  UpdateControllerDeps deps_;
  bool stopped_ = false;
  bool tidied_ = false;
};

}  // namespace kestrin::app
