// kestrin-update-swap PACKAGE SIGNATURE_FILE VERSION
//
// The privileged step of an update, run as root through pkexec when the user may not change the
// bundle's folder. Everything it relies on is its own: the bundle it replaces is the one it is
// installed in, the key and the installed version are built into it; the arguments are only
// what to check. See privileged_swap in update/install.h.
#include <sys/stat.h>

#include "kestrin/build_config.h"
#include "update/install.h"

int main(int argc, char** argv) {
  namespace update = kestrin::update;
  namespace config = kestrin::build_config;
  if (argc != 4) return update::kSwapUsageExit;
  ::umask(022);

  auto self = update::running_executable();
  if (!self) return update::swap_exit_code(self.error());
  const update::SwapContext context{
      *self, std::string(config::kUpdaterPublicKey), std::string(config::kVersion), {}};
  const update::SwapRequest request{argv[1], argv[2], argv[3]};
  const auto done = update::privileged_swap(request, context);
  return done ? 0 : update::swap_exit_code(done.error());
}
