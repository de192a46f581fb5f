#include "app/program_updater.h"

#include <utility>

#include "update/update.h"

namespace kestrin::app {
namespace {

std::string failure(std::string_view step, std::string_view what) {
  return std::string(step) + ": " + std::string(what);
}

}  // namespace

Updater::Installation installation_of(std::string_view executable) {
  if (update::bundle_of(executable)) return Updater::Installation::kSelfUpdating;
  if (executable.starts_with("/usr/")) return Updater::Installation::kPackageManager;
  return Updater::Installation::kOther;
}

ProgramUpdater::ProgramUpdater(std::string root_host, std::string version, std::string public_key)
    : root_host_(std::move(root_host)),
      version_(std::move(version)),
      public_key_(std::move(public_key)) {}

Updater::Installation ProgramUpdater::installation() {
  const Result<std::string, update::Error> executable = update::running_executable();
  return executable ? installation_of(*executable) : Installation::kOther;
}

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

Result<std::string, std::string> ProgramUpdater::install(const Offer& offer) {
  Result<update::InstallPlan, update::Error> plan = update::plan_install();
  if (!plan) return Err{failure("plan", update::to_string(plan.error()))};
  auto client = http::make_client(update::download_client_options());
  if (!client) return Err{failure("client", http::to_string(client.error()))};
  Result<update::Downloaded, update::Error> package = update::download(
      **client,
      update::Update{.version = offer.version, .url = offer.url, .signature = offer.signature},
      update::DownloadSettings{.user_agent = update::user_agent(version_),
                               .public_key = public_key_,
                               .work_parent = plan->work_parent,
                               .max_bytes = update::kMaxPackageBytes});
  if (!package) return Err{failure("download", update::to_string(package.error()))};
  if (Result<void, update::Error> done = update::install(std::move(*package), *plan); !done) {
    return Err{failure("install", update::to_string(done.error()))};
  }
  return plan->bundle + "/bin/kestrin";
}

}  // namespace kestrin::app
