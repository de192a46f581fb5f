#include "app/program_updater.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"
#include "update/update.h"

namespace kestrin::app {
namespace {

std::string failure(std::string_view step, std::string_view what) {
  return std::string(step) + ": " + std::string(what);
}

}  // namespace

// A download handed from the install's thread to the main thread for the privileged step.
struct PendingPrivileged {
  update::Downloaded downloaded;
  update::InstallPlan plan;
  std::function<void(Updater::Installed)> done;
};

// The pkexec child being watched, with the download's folder the helper reads from.
struct ProgramUpdater::Privileged {
  ProgramUpdater* owner = nullptr;
  update::PrivilegedRun run;
  std::string program;
  std::function<void(Installed)> done;
  guint watch = 0;
};

ProgramUpdater::ProgramUpdater(std::string root_host, std::string version, std::string public_key)
    : root_host_(std::move(root_host)),
      version_(std::move(version)),
      public_key_(std::move(public_key)) {}

ProgramUpdater::~ProgramUpdater() {
  // The child watch belongs to the main loop; what is left of it goes without waiting.
  if (privileged_ != nullptr) cancel();
  cancelled_->store(true);
  // worker_ joins here: its transfer has been cancelled by now.
}

Updater::Installation ProgramUpdater::installation() { return update::running_installation(); }

Result<std::optional<Updater::Offer>, std::string> ProgramUpdater::check() {
  auto client = http::make_client(update::check_client_options());
  if (!client) return Err{failure("client", http::to_string(client.error()))};
  Result<update::CheckOutcome, update::Error> outcome = update::check(
      **client, update::CheckSettings{.root_host = root_host_, .running_version = version_});
  if (!outcome) return Err{failure("check", update::to_string(outcome.error()))};
  if (const auto* found = std::get_if<update::Update>(&*outcome)) {
    return std::optional<Offer>(
        Offer{.version = found->version, .url = found->url, .signature = found->signature});
  }
  return std::optional<Offer>();
}

void ProgramUpdater::tidy() {
  const std::optional<std::string> parent = update::running_work_parent();
  if (!parent) return;
  const int removed =
      update::remove_stale_update_folders(*parent, ::geteuid(), std::chrono::system_clock::now());
  if (removed > 0) log::debug("update: removed ", removed, " folders of interrupted updates");
}

void ProgramUpdater::install(const Offer& offer, std::function<void(Installed)> done) {
  platform::assert_main_thread();
  if (cancelled_->load()) return;
  // One install at a time: an earlier one has reported its end, so its thread is ending.
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this, offer, done = std::move(done)]() mutable {
    run_install(std::move(offer), std::move(done));
  });
}

void ProgramUpdater::run_install(Offer offer, std::function<void(Installed)> done) {
  // Each outcome goes back to the main thread, where `done` runs unless cancel() came first.
  const auto report = [weak = weak_from_this(), &done](Installed outcome) {
    platform::post_to_main_thread(
        weak, [done = std::move(done), outcome = std::move(outcome)](ProgramUpdater& self) mutable {
          if (!self.cancelled_->load()) done(std::move(outcome));
        });
  };
  Result<update::InstallPlan, update::Error> plan = update::plan_install();
  if (!plan) return report(Err{failure("plan", update::to_string(plan.error()))});
  auto client = http::make_client(update::download_client_options());
  if (!client) return report(Err{failure("client", http::to_string(client.error()))});
  Result<update::Downloaded, update::Error> package = update::download(
      **client,
      update::Update{.version = offer.version, .url = offer.url, .signature = offer.signature},
      update::DownloadSettings{.user_agent = update::user_agent(version_),
                               .public_key = public_key_,
                               .work_parent = plan->work_parent,
                               .max_bytes = update::kMaxPackageBytes,
                               .cancelled = cancelled_.get()});
  if (!package) return report(Err{failure("download", update::to_string(package.error()))});
  const std::string program = plan->bundle + "/bin/" + std::string(update::kProgramName);
  if (plan->privileged) {
    auto pending = std::make_shared<PendingPrivileged>(
        PendingPrivileged{std::move(*package), std::move(*plan), std::move(done)});
    platform::post_to_main_thread(
        weak_from_this(), [pending](ProgramUpdater& self) { self.start_privileged(pending); });
    return;
  }
  if (Result<void, update::Error> installed = update::install(std::move(*package), *plan);
      !installed) {
    return report(Err{failure("install", update::to_string(installed.error()))});
  }
  report(program);
}

void ProgramUpdater::start_privileged(std::shared_ptr<PendingPrivileged> pending) {
  platform::assert_main_thread();
  if (cancelled_->load()) return;
  const std::string program = pending->plan.bundle + "/bin/" + std::string(update::kProgramName);
  Result<update::PrivilegedRun, update::Error> run =
      update::start_privileged_install(std::move(pending->downloaded), pending->plan);
  if (!run) {
    pending->done(Err{failure("install", update::to_string(run.error()))});
    return;
  }
  auto* watched = new Privileged{this, std::move(*run), program, std::move(pending->done), 0};
  watched->watch = g_child_watch_add_full(
      G_PRIORITY_DEFAULT, watched->run.pid,
      +[](GPid, gint status, gpointer data) {
        auto* p = static_cast<Privileged*>(data);
        p->owner->privileged_ = nullptr;
        const Result<void, update::Error> outcome = update::privileged_swap_outcome(status);
        // The source, and with it `p`, goes when this returns.
        std::function<void(Installed)> done = std::move(p->done);
        if (outcome) {
          done(std::move(p->program));
        } else {
          done(Err{failure("install", update::to_string(outcome.error()))});
        }
      },
      watched, +[](gpointer data) { delete static_cast<Privileged*>(data); });
  privileged_ = watched;
}

void ProgramUpdater::cancel() {
  platform::assert_main_thread();
  cancelled_->store(true);
  if (privileged_ == nullptr) return;
  // pkexec may still wait for the administrator's answer: it is ended, not waited for. The
  // watch goes with its folder (the package and the signature the helper was given).
  Privileged* const watched = std::exchange(privileged_, nullptr);
  if (::kill(watched->run.pid, SIGTERM) != 0) {
    log::debug("update: the privileged step could not be ended (errno ", errno, ")");
  }
  log::debug("update: the privileged step was ended at quit");
  g_source_remove(watched->watch);
}

}  // namespace kestrin::app
