// The program's updater: the update server of the root host, the built-in version and key, and
// the bundle this program runs from.
#pragma once

#include <string>

#include "app/updates.h"

namespace kestrin::app {

class ProgramUpdater final : public Updater {
 public:
  // `root_host`, `version` and `public_key` as built in.
  ProgramUpdater(std::string root_host, std::string version, std::string public_key);

  Installation installation() override;
  Result<std::optional<Offer>, std::string> check() override;
  Result<std::string, std::string> install(const Offer& offer) override;

 private:
  std::string root_host_;
  std::string version_;
  std::string public_key_;
};

// Which kind of install the program at `executable` (a real path) is. Pure.
Updater::Installation installation_of(std::string_view executable);

}  // namespace kestrin::app
