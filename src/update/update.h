// The updater: finds, fetches, verifies and installs new versions of the program. No GUI and no
// threads of its own; each step is one blocking call that returns a Result, and the app runs
// them on a worker thread, showing its dialogs in between.
//
//   check      manifest.h  is there a newer version? NoUpdate | Update
//   download   download.h  fetch the package into a private folder and verify its signature
//   install    install.h   unpack (unpack.h) and swap it into the bundle's place, directly or
//                          through the privileged step (kestrin-update-swap, run by pkexec)
//
// What the caller sets up, from the built-in configuration (kestrin/build_config.h):
//
//   auto checker = http::make_client(update::check_client_options());       // 64 KiB, 30 s
//   auto outcome = update::check(**checker, {std::string(kRootHost), std::string(kVersion)});
//   // on an Update, after the user's consent:
//   auto plan = update::plan_install();                    // kNotABundle: offer no install
//   auto fetcher = http::make_client(update::download_client_options());  // 512 MiB, 20 min
//   auto package = update::download(**fetcher, update,
//                                   {update::user_agent(kVersion),
//                                    std::string(kUpdaterPublicKey), plan->work_parent});
//   auto done = update::install(std::move(*package), *plan);
//   // on success: re-execute <bundle>/bin/kestrin
//
// Both clients follow at most 5 redirects, https only, and bound the body; the steps check the
// same limits themselves. An error names what failed (update/error.h); the app shows the user
// only its two texts and writes to_string(error) to the debug log.
#pragma once

#include "update/download.h"  // IWYU pragma: export
#include "update/error.h"     // IWYU pragma: export
#include "update/install.h"   // IWYU pragma: export
#include "update/manifest.h"  // IWYU pragma: export
#include "update/minisign.h"  // IWYU pragma: export
#include "update/unpack.h"    // IWYU pragma: export
#include "update/version.h"   // IWYU pragma: export
