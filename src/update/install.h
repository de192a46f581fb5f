// The installation step: the staged bundle takes the running bundle's place.
//
// The program updates itself only when it runs from a bundle: the real path of /proc/self/exe
// is <bundle>/bin/kestrin and <bundle> lies outside /usr (the system package manager's). The
// new bundle is unpacked next to the old one (in the update's private folder in the bundle's
// parent folder) and the two are exchanged in one step by renameat2(RENAME_EXCHANGE); the old
// bundle, now in the private folder, goes with it. Before the exchange, every failure leaves
// the installed bundle exactly as it was; the temporary files go in every case.
//
// When the user may not change the bundle's parent folder, the same work is done by a small
// separate program installed beside bin/kestrin, kestrin-update-swap, run as root through
// pkexec with an argument list (no shell):
//   /usr/bin/pkexec <bundle>/bin/kestrin-update-swap PACKAGE SIGNATURE VERSION
// It trusts nothing it is given: it finds the bundle from its own /proc/self/exe, refuses a
// bundle whose folders others may change, refuses a version not newer than its own, copies the
// package into a folder of its own, checks it against the public key built into it, unpacks it
// with the same checks, and swaps (privileged_swap below).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/download.h"
#include "update/error.h"
#include "update/unpack.h"

namespace kestrin::update {

inline constexpr std::string_view kProgramName = "kestrin";
inline constexpr std::string_view kSwapProgramName = "kestrin-update-swap";
inline constexpr std::string_view kPkexecPath = "/usr/bin/pkexec";

// The bundle of the program whose real path is `exe`, or nothing when `exe` is not exactly
// <bundle>/bin/<program> with <bundle> an absolute path in plain form (no empty, "." or ".."
// component, no trailing "/"), neither "/" itself nor /usr or anything below it. Pure.
std::optional<std::string> bundle_of(std::string_view exe, std::string_view program = kProgramName);

// The real path of /proc/self/exe; kNotABundle when it cannot be read. Any thread.
Result<std::string, Error> running_executable();

// How an update of `bundle` is installed.
struct InstallPlan {
  std::string bundle;
  // The user may not exchange the bundle: the swap goes through pkexec and the helper.
  bool privileged = false;
  // Where the download's private folder is made: the bundle's parent folder for a direct swap,
  // otherwise a temporary folder the privileged step can read ($TMPDIR, else /var/tmp).
  std::string work_parent;
  std::string pkexec = std::string(kPkexecPath);
  std::string helper;  // <bundle>/bin/kestrin-update-swap
};

// The plan for `bundle`, given whether the user can exchange it (user_can_swap) and the
// temporary folder for a privileged install. Pure.
InstallPlan make_plan(const std::string& bundle, bool user_can_swap,
                      const std::string& temp_parent);

// True when this process may exchange `bundle` with a folder beside it: it may write and search
// the bundle's parent folder and the bundle itself (both move to another parent), and, when the
// parent has the sticky bit, owns the bundle or the parent.
bool user_can_swap(const std::string& bundle);

// The plan for the running program: kNotABundle when it does not run from a bundle.
Result<InstallPlan, Error> plan_install();

// Exchanges the folders `staged` and `bundle` (on one file system) with
// renameat2(RENAME_EXCHANGE). Afterwards `staged` names the old bundle. kSwap when either is
// not a folder (a symbolic link is not followed) or the exchange fails; nothing has moved then.
Result<void, Error> swap_into_place(const std::string& staged, const std::string& bundle);

// Installs a downloaded, verified package by `plan`: unpacks it from the descriptor it was
// verified through and swaps it in, or hands it to the privileged step. The download's folder
// (the old bundle in it, after a swap) is removed in every case. Errors: those of
// unpack_package and swap_into_place, or of run_privileged_swap. Blocking; for a privileged
// install it waits for the administrator's answer.
Result<void, Error> install(Downloaded downloaded, const InstallPlan& plan,
                            const UnpackLimits& limits = {});

// The privileged step's exit codes: 0 success, kSwapUsageExit for a wrong argument count,
// kSwapExitBase + the error's number for a failure. pkexec itself answers 126 when the
// administrator's dialog was dismissed and 127 when authorization failed.
inline constexpr int kSwapUsageExit = 64;
inline constexpr int kSwapExitBase = 65;
int swap_exit_code(Error error);
// The error an exit code of the privileged step (through pkexec) stands for.
Error swap_exit_error(int exit_code);

// The argument list that runs the privileged step:
//   { pkexec, helper, package, signature, version }
// kPrivilegedStep when pkexec, helper or package is not an absolute path, the signature or the
// version is empty, or any argument holds a NUL or a line break. Pure.
Result<std::vector<std::string>, Error> privileged_swap_argv(std::string_view pkexec,
                                                             std::string_view helper,
                                                             std::string_view package,
                                                             std::string_view signature,
                                                             std::string_view version);

// Runs `argv` (argv[0] an absolute path, never looked up, no shell) with this process's
// environment and waits for it. Errors: kAuthorization (pkexec could not start, or it refused),
// the privileged step's own error, kPrivilegedStep for anything else. Blocking.
Result<void, Error> run_privileged_swap(const std::vector<std::string>& argv);

// What the privileged step is told, as given on its command line.
struct SwapRequest {
  std::string package_path;
  std::string signature;
  std::string version;
};

// What the privileged step knows of itself.
struct SwapContext {
  std::string self_exe;     // the real path of its own program
  std::string public_key;   // the public key built into it
  std::string own_version;  // the version built into it: the installed bundle's
  UnpackLimits limits;
};

// The privileged step, callable without pkexec:
//  1. the bundle is bundle_of(self_exe, kSwapProgramName), holding bin/kestrin (kNotABundle);
//  2. every folder from the bundle's parent up to "/" belongs to root or to the caller, and no
//     one else may rename entries in it: no group or other write bit, unless the sticky bit is
//     set (kUnsafeLocation);
//  3. the key, the signature and the version read correctly (kPublicKey, kSignatureFormat,
//     kBadVersion), and the version is newer than own_version (kRollback);
//  4. the package (an absolute path to a regular file, not a symbolic link) is copied into a
//     new private folder in the bundle's parent, verified there against the key and the
//     version, unpacked from that copy, and swapped in.
// The private folder goes in every case. Blocking.
Result<void, Error> privileged_swap(const SwapRequest& request, const SwapContext& context);

}  // namespace kestrin::update
