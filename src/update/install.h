// The installation step: the staged bundle takes the running bundle's place.
//
// The program updates itself only when it runs from a bundle: the real path of /proc/self/exe
// is <bundle>/bin/kestrin and <bundle> lies outside /usr (the system package manager's). The
// new bundle is unpacked next to the old one (in the update's private folder in the bundle's
// parent folder) and the two are exchanged in one step by renameat2(RENAME_EXCHANGE). Where the
// file system refuses the exchange (NFS, eCryptfs, FUSE file systems, older OpenZFS), the old
// bundle is renamed aside into the private folder and the new one into its place; when that
// second rename fails, the old bundle is renamed back. Before the swap, every failure leaves the
// installed bundle exactly as it was; the old bundle and the temporary files go in every case
// (but the old bundle when it could not be put back).
//
// When the user may not change the bundle's parent folder, the same work is done by a small
// separate program installed beside bin/kestrin, kestrin-update-swap, run as root through
// pkexec with an argument list (no shell):
//   /usr/bin/pkexec <bundle>/bin/kestrin-update-swap PACKAGE SIGNATURE_FILE VERSION
// This is offered only when root alone may change that program and every folder from its bin/
// up to "/" (helper_trusted): pkexec would otherwise run, as root, what a user may replace.
// The helper trusts nothing it is given: it finds the bundle from its own /proc/self/exe,
// refuses a bundle whose folders others may change, refuses a version not newer than its own,
// copies the package into a folder of its own, checks it against the public key built into it,
// unpacks it with the same checks, and swaps (privileged_swap below).
//
// A crash or a power loss during an install leaves its private folder (.kestrin-update-*)
// behind; remove_stale_update_folders removes those of the caller a day later.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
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
// The signature handed to the privileged step (the manifest's text: Base64 of the .minisig
// file), beside the package in the download's folder.
inline constexpr std::string_view kSignatureFileName = "signature.b64";
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;

// The bundle of the program whose real path is `exe`, or nothing when `exe` is not exactly
// <bundle>/bin/<program> with <bundle> an absolute path in plain form (no empty, "." or ".."
// component, no trailing "/"), neither "/" itself nor /usr or anything below it. Pure.
std::optional<std::string> bundle_of(std::string_view exe, std::string_view program = kProgramName);

// The real path of /proc/self/exe; kNotABundle when it cannot be read. Any thread.
Result<std::string, Error> running_executable();

// What kind of copy the program is, for the updater.
enum class Installation : std::uint8_t {
  kSelfUpdating,    // a bundle the user may replace: swapped directly
  kAdministered,    // a bundle only an administrator may replace, with a helper root alone may
                    // change: swapped by the helper through pkexec
  kUnprotected,     // a bundle only an administrator may replace, but its helper (or a folder
                    // above it) may be changed by others too: never run as root, no updates
  kPackageManager,  // installed under /usr: the system's package manager updates it
  kOther,           // run from elsewhere (a build folder): it cannot update itself
};

// What the user may do with a bundle, as bundle_access() finds it.
struct BundleAccess {
  bool user_can_swap = false;   // user_can_swap(bundle)
  bool helper_trusted = false;  // helper_trusted(bundle)
};

// The kind of copy the program at `executable` (a real path) is, `access` being what was found
// for its bundle (bundle_of(executable); ignored when there is none). Pure.
Installation installation_of(std::string_view executable, const BundleAccess& access);

// True for the kinds that install updates.
constexpr bool updates_itself(Installation installation) {
  return installation == Installation::kSelfUpdating || installation == Installation::kAdministered;
}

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

// The folder rule of the privileged step: every folder from `folder` up to "/" is a folder
// (not a link) that belongs to root or to `owner`, and no one else may rename entries in it: no
// group or other write bit, unless the sticky bit is set.
bool is_safe_folder_chain(const std::string& folder, uid_t owner);

// True when pkexec may be asked to run the helper of `bundle` as root: <bundle>/bin/
// kestrin-update-swap is a regular file (not a link) owned by root with no group or other
// write bit, and its folders from bin/ up to "/" pass is_safe_folder_chain for root alone.
bool helper_trusted(const std::string& bundle);

// user_can_swap and, when the user may not swap, helper_trusted.
BundleAccess bundle_access(const std::string& bundle);

// The kind of copy the running program is (running_executable, bundle_access). Blocking (a few
// stat calls).
Installation running_installation();

// The plan for the running program: kNotABundle when it does not run from a bundle,
// kUnsafeLocation when only root may swap it but its helper is not root's alone.
Result<InstallPlan, Error> plan_install();

// Where the running program's updates make their private folders (the bundle's parent folder,
// or the temporary folder of a privileged install); nothing when it updates itself not at all.
std::optional<std::string> running_work_parent();

// The renames a swap makes, replaceable in tests: `exchange` is renameat2(RENAME_EXCHANGE),
// `rename` renameat; each returns 0 or -1 with errno set.
struct SwapCalls {
  std::function<int(int from_dir, const char* from, int to_dir, const char* to)> exchange;
  std::function<int(int from_dir, const char* from, int to_dir, const char* to)> rename;
};
SwapCalls system_swap_calls();

// How swap_into_place put the new bundle in.
enum class SwapWay : std::uint8_t {
  kExchanged,  // one renameat2(RENAME_EXCHANGE)
  kRenamed,    // the file system refused the exchange: the old bundle renamed aside, the new one
               // into its place
};

// The name the old bundle takes beside `staged` when the exchange is refused.
inline constexpr std::string_view kAsideSuffix = ".previous";

// Puts the folder `staged` in the place of the folder `bundle` (on one file system). First by
// exchanging them (afterwards `staged` names the old bundle). When the file system refuses the
// exchange (EINVAL, ENOSYS, ENOTSUP/EOPNOTSUPP), by two renames: `bundle` to `staged` +
// kAsideSuffix, then `staged` to `bundle`; when the second fails, the first is undone. Between
// the two renames the place is empty for the time of one system call.
// Errors: kSwap when either is not a folder (a symbolic link is not followed), the exchange
// fails otherwise, or a rename fails and the old bundle is back in its place (nothing moved);
// kBundleAside when the old bundle could not be put back (it stays at staged + kAsideSuffix).
// A debug line says which way was taken.
Result<SwapWay, Error> swap_into_place(const std::string& staged, const std::string& bundle,
                                       const SwapCalls& calls = system_swap_calls());

// Installs a downloaded, verified package by `plan`: unpacks it from the descriptor it was
// verified through and swaps it in, or hands it to the privileged step and waits for it. Stale
// update folders of the caller in the work folder's parent go first. The download's folder
// (the old bundle in it, after a swap) is removed in every case, but for kBundleAside. Errors:
// those of unpack_package and swap_into_place, or of the privileged step. Blocking; for a
// privileged install it waits for the administrator's answer (see start_privileged_install for
// a start that does not wait).
Result<void, Error> install(Downloaded downloaded, const InstallPlan& plan,
                            const UnpackLimits& limits = {});

// A privileged install under way: the pkexec child (not yet waited for) and the download's
// folder, which the helper reads from and which goes when this object goes.
struct PrivilegedRun {
  pid_t pid = -1;
  TempFolder folder;
};

// Writes the signature into the download's folder (kSignatureFileName) and starts pkexec with
// the helper on the package, that file and the version. The caller waits for the child
// (waitpid, a child watch) and reads its status with privileged_swap_outcome. Errors:
// kPrivilegedStep (a bad argument), kTempFolder, kAuthorization (pkexec could not start).
Result<PrivilegedRun, Error> start_privileged_install(Downloaded downloaded,
                                                      const InstallPlan& plan);

// The privileged step's exit codes: 0 success, kSwapUsageExit for a wrong argument count,
// kSwapExitBase + the error's number for a failure. pkexec itself answers 126 when the
// administrator's dialog was dismissed and 127 when authorization failed.
inline constexpr int kSwapUsageExit = 64;
inline constexpr int kSwapExitBase = 65;
int swap_exit_code(Error error);
// The error an exit code of the privileged step (through pkexec) stands for.
Error swap_exit_error(int exit_code);

// The argument list that runs the privileged step:
//   { pkexec, helper, package, signature_file, version }
// kPrivilegedStep when pkexec, helper, package or signature_file is not an absolute path, the
// version is empty, or any argument holds a NUL or a line break. Pure.
Result<std::vector<std::string>, Error> privileged_swap_argv(std::string_view pkexec,
                                                             std::string_view helper,
                                                             std::string_view package,
                                                             std::string_view signature_file,
                                                             std::string_view version);

// Starts `argv` (argv[0] an absolute path, never looked up, no shell) with this process's
// environment, without waiting: the child's pid. kAuthorization when it could not start,
// kPrivilegedStep for a bad argument list.
Result<pid_t, Error> spawn_privileged_swap(const std::vector<std::string>& argv);

// What the ended privileged step's wait status stands for: success, kAuthorization (pkexec
// refused), the privileged step's own error, kPrivilegedStep for anything else. Pure.
Result<void, Error> privileged_swap_outcome(int wait_status);

// spawn_privileged_swap, then waits for the child. Blocking.
Result<void, Error> run_privileged_swap(const std::vector<std::string>& argv);

// What the privileged step is told, as given on its command line.
struct SwapRequest {
  std::string package_path;
  std::string signature_path;  // a file holding the signature (kMaxSignatureFileBytes at most)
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
//  2. every folder from the bundle's bin/ up to "/" passes is_safe_folder_chain for the caller
//     (kUnsafeLocation);
//  3. the key, the signature (read from its file, a regular file opened as open_regular_file
//     does: kPackageIo) and the version read correctly (kPublicKey, kSignatureFormat,
//     kBadVersion), and the version is newer than own_version (kRollback);
//  4. the package (an absolute path to a regular file, not a symbolic link) is copied into a
//     new private folder in the bundle's parent, verified there against the key and the
//     version, unpacked from that copy, and swapped in.
// Stale update folders of the caller in the bundle's parent go first; the private folder goes
// in every case (but for kBundleAside). Blocking.
Result<void, Error> privileged_swap(const SwapRequest& request, const SwapContext& context);

}  // namespace kestrin::update
