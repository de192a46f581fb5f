// The program's updater: the update server of the root host, the built-in version and key, and
// the bundle this program runs from.
//
// An install holds no pool worker. The download (up to 20 minutes) and, for a bundle the user
// may replace, the unpacking and the swap run on a thread of their own, one install at a time,
// which ends early when cancel() or http::cancel_all() ends the transfer. A bundle only an
// administrator may replace is handed to the privileged step through pkexec; the main loop
// watches that child (a GLib child watch), so nothing waits for the administrator's answer,
// and cancel() ends the child without waiting for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/update_controller.h"

namespace kestrin::app {

struct PendingPrivileged;

class ProgramUpdater final : public Updater, public std::enable_shared_from_this<ProgramUpdater> {
 public:
  // `root_host`, `version` and `public_key` as built in.
  ProgramUpdater(std::string root_host, std::string version, std::string public_key);
  // Joins the install's thread (cancel() or http::cancel_all() has ended its transfer by then).
  ~ProgramUpdater() override;
  ProgramUpdater(const ProgramUpdater&) = delete;
  ProgramUpdater& operator=(const ProgramUpdater&) = delete;

  Installation installation() override;
  Result<std::optional<Offer>, std::string> check() override;
  void tidy() override;
  void install(const Offer& offer, std::function<void(Installed)> done) override;
  void cancel() override;

 private:
  struct Privileged;

  // On the install's thread: download, then unpack and swap or hand over to the main thread.
  void run_install(Offer offer, std::function<void(Installed)> done);
  // Main thread: starts the privileged step and watches it.
  void start_privileged(std::shared_ptr<PendingPrivileged> pending);

  std::string root_host_;
  std::string version_;
  std::string public_key_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread worker_;               // the install's own thread; main thread only
  Privileged* privileged_ = nullptr;  // the pkexec child being watched; main thread only
};

}  // namespace kestrin::app
