#include "app/update_controller.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "platform/main_thread.h"
#include "policy/desktop_files.h"

namespace kestrin::app {

UpdateController::UpdateController(UpdateControllerDeps deps) : deps_(std::move(deps)) {}

void UpdateController::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  deps_.updater->cancel();
}

void UpdateController::load_state() {
  platform::assert_main_thread();
  if (deps_.data_dir.empty()) return;
  const std::optional<std::string> text =
      files::read_small_file(deps_.data_dir + "/" + std::string(kLastCheckFile));
  if (!text) return;
  const std::optional<std::uint64_t> when = policy::parse_last_update_check(*text);
  if (!when) log::debug("update: last-update-check is not valid");
  deps_.state->last_update_check.with([&](std::optional<std::uint64_t>& v) { v = when; });
}

void UpdateController::check_updates(bool manual) {
  platform::assert_main_thread();
  if (deps_.state->smoke_test || stopped_) return;
  const Updater::Installation installation = deps_.updater->installation();
  const bool updatable = update::updates_itself(installation);
  // What interrupted installs left is removed once, off this thread, with the first automatic
  // check (at start), whether or not that check is due.
  if (!manual && updatable && !tidied_) {
    tidied_ = true;
    deps_.pool->post([updater = deps_.updater] { updater->tidy(); });
  }
  // A copy that cannot update itself does not look on its own.
  if (!manual && !updatable) return;
  // One check, offer or install at a time; a second one is dropped without a word.
  if (deps_.state->update_running.exchange(true)) return;
  if (!updatable) {
    deps_.dialogs->message(installation == Updater::Installation::kPackageManager ? kPackageManaged
                           : installation == Updater::Installation::kUnprotected  ? kUnprotected
                                                                                  : kNotUpdatable);
    done();
    return;
  }
  if (!manual && !due_automatically()) {
    done();
    return;
  }
  const bool posted = deps_.pool->post([weak = weak_from_this(), updater = deps_.updater, manual] {
    Result<std::optional<Updater::Offer>, std::string> outcome = updater->check();
    platform::post_to_main_thread(
        weak, [outcome = std::move(outcome), manual](UpdateController& self) mutable {
          self.checked(std::move(outcome), manual);
        });
  });
  if (!posted) done();
}

bool UpdateController::due_automatically() {
  // The time is taken when the automatic check starts, not when it succeeds: a failed one also
  // waits a day for the next. A recorded time in the future counts as now.
  const std::int64_t seconds = deps_.now();
  const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  return deps_.state->last_update_check.with([&](std::optional<std::uint64_t>& last) {
    if (last && (*last > now ? 0 : now - *last) < kInterval) return false;
    last = now;
    if (deps_.data_dir.empty()) return true;
    if (!files::make_folders(deps_.data_dir) ||
        !files::write_file(deps_.data_dir + "/" + std::string(kLastCheckFile),
                           std::to_string(now))) {
      log::warning("update: last-update-check could not be written");
    }
    return true;
  });
}

void UpdateController::checked(Result<std::optional<Updater::Offer>, std::string> outcome,
                               bool manual) {
  if (stopped_) return;
  if (!outcome) {
    log::debug("update: the check failed: ", outcome.error());
    if (manual) deps_.dialogs->message(kCheckFailed);
    done();
    return;
  }
  if (!*outcome) {
    if (manual) deps_.dialogs->message(kUpToDate);
    done();
    return;
  }
  if (!deps_.dialogs->window_present()) {
    done();
    return;
  }
  deps_.dialogs->offer([weak = weak_from_this(), offer = **outcome](bool accepted) {
    platform::post_to_main_thread(
        weak, [accepted, offer](UpdateController& self) { self.answered(accepted, offer); });
  });
}

void UpdateController::answered(bool accepted, Updater::Offer offer) {
  if (stopped_) return;
  if (!accepted) {
    done();
    return;
  }
  deps_.updater->install(offer, [weak = weak_from_this()](Updater::Installed outcome) {
    if (const auto self = weak.lock()) self->installed(std::move(outcome));
  });
}

void UpdateController::installed(Updater::Installed outcome) {
  platform::assert_main_thread();
  if (stopped_) return;
  if (!outcome) {
    log::warning("update: the update could not be installed: ", outcome.error());
    deps_.dialogs->message(kInstallFailed);
    done();
    return;
  }
  deps_.restart(*outcome);
}

void UpdateController::done() { deps_.state->update_running.store(false); }

}  // namespace kestrin::app
