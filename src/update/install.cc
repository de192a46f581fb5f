/*
 * Replaces the installed bundle with a downloaded one, either directly or through a helper started
 * with administrator rights. The running program's path yields the bundle, and file permissions
 * then decide which of the two ways the plan takes. The direct way unpacks beside the bundle and
 * swaps the folders. The other way passes file paths and a version to the helper, which repeats
 * the checks on its own copy before unpacking and swapping, and reports its result as an exit
 * code. Temporary folders are owned objects throughout, so they must outlive whoever still reads
 * from them.
 */
#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "base/log.h"
#include "update/minisign.h"
#include "update/version.h"

#ifndef RENAME_EXCHANGE
// Older C library headers lack this flag; the value is the one the Linux kernel defines for
// renameat2.
#define RENAME_EXCHANGE (1 << 1)
#endif

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace kestrin::update {
namespace {

// The parent folder and the last component of an absolute path in plain form.
std::pair<std::string, std::string> split_last(const std::string& path) {
  // The path must contain a slash, which callers ensure with is_plain_absolute. "/opt/kestrin"
  // gives "/opt" and "kestrin"; "/kestrin" gives "/" and "kestrin", since an empty parent would
  // not name the root.
  const std::size_t slash = path.rfind('/');
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Accepts only paths whose text can be split and climbed component by component. "/a/b" passes,
// while "/", "/a/", "/a//b" and "/a/../b" fail. Nothing is looked up on disk, so links in the path
// are not noticed here.
bool is_plain_absolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// The C library has a wrapper for this call from glibc 2.28 on; elsewhere the raw system call is
// made. Both return -1 and set errno on failure, which swap_into_place relies on.
int exchange_folders(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE);
#else
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_EXCHANGE));
#endif
}

// TMPDIR counts only if it is absolute and names an existing folder; otherwise /var/tmp is used.
std::string temp_parent() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    struct stat info {};
    if (::stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode)) return tmpdir;
  }
  return "/var/tmp";
}

bool has_nul_or_line_break(std::string_view s) {
  // The length 3 is required: the set starts with a NUL, so a view built from the bare literal
  // would be empty and match nothing.
  return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// These codes mean that the kernel or file system cannot exchange, so two renames are worth
// trying. Others, such as EACCES or EXDEV, are not listed, because plain renames would meet the
// same obstacle.
bool refused_exchange(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Reads the whole of a small regular file (open_regular_file), at most `max_bytes`.
Result<std::string, Error> read_small_regular_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return Err{fd.error()};
  std::string text;
  std::array<char, 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{Error::kPackageIo};
    }
    if (n == 0) return text;
    // The text never grows past max_bytes, so the subtraction cannot wrap. With a limit of 1500
    // and 1024 bytes read, 476 more are accepted and 477 fail.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) return Err{Error::kSignatureFormat};
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Copies the whole of `source` into a new file `name` in the folder `folder_fd` and opens the
// copy as a package. The copy is read back from the descriptor written, never by name.
Result<Package, Error> copy_package(const Package& source, int folder_fd, const char* name) {
  Fd copy(::openat(folder_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return Err{Error::kTempFolder};
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::uint64_t offset = 0;
  // The size recorded when the source was opened bounds the loop, so bytes appended to the source
  // meanwhile are not copied.
  while (offset < source.size()) {
    auto n = source.read_at(offset, buffer);
    if (!n) return Err{n.error()};
    if (!write_all(copy.get(), std::span(buffer.data(), *n))) return Err{Error::kPackageIo};
    offset += *n;
  }
  if (::fsync(copy.get()) != 0) return Err{Error::kPackageIo};
  auto package = Package::adopt(std::move(copy), source.size());
  if (!package) return Err{package.error()};
  // The copy's size is taken from the file itself, so this catches a copy that differs in length
  // from its source.
  if (package->size() != source.size()) return Err{Error::kPackageIo};
  return package;
}

}  // namespace

// Derives the bundle from the program's path by removing "/bin/" and the program's name:
// "/opt/kestrin/bin/kestrin" gives "/opt/kestrin". "/bin/kestrin" leaves nothing and is refused,
// as is "/usr" and whatever lies below it. "/usrlocal" is not caught by that rule, because the
// prefix compared ends in a slash.
std::optional<std::string> bundle_of(std::string_view exe, std::string_view program) {
  if (program.empty() || !is_plain_absolute(exe)) return std::nullopt;
  const std::string suffix = "/bin/" + std::string(program);
  if (!exe.ends_with(suffix)) return std::nullopt;
  const std::string_view bundle = exe.substr(0, exe.size() - suffix.size());
  if (bundle.empty() || bundle == "/usr" || bundle.starts_with("/usr/")) return std::nullopt;
  return std::string(bundle);
}

Result<std::string, Error> running_executable() {
  char buffer[PATH_MAX];
  // The link in /proc is resolved to the real path, so starting the program through a symbolic
  // link still leads to the bundle it lives in.
  if (::realpath("/proc/self/exe", buffer) == nullptr) {
    log::debug("update: the running program's path could not be read");
    return Err{Error::kNotABundle};
  }
  return std::string(buffer);
}

// The order matters: the user's own ability to swap is considered first, and the helper counts
// only without it. The "/usr/" test comes after bundle_of, which already refuses such paths.
Installation installation_of(std::string_view executable, const BundleAccess& access) {
  if (bundle_of(executable)) {
    if (access.user_can_swap) return Installation::kSelfUpdating;
    return access.helper_trusted ? Installation::kAdministered : Installation::kUnprotected;
  }
  if (executable.starts_with("/usr/")) return Installation::kPackageManager;
  return Installation::kOther;
}

// Climbs from the folder to the root, so "/opt/kestrin/bin" also checks "/opt/kestrin", "/opt" and
// "/". One unsuitable ancestor is enough to fail, since whoever controls it could rename what lies
// below. lstat makes a symbolic link anywhere in the chain fail as well.
bool is_safe_folder_chain(const std::string& folder, uid_t owner) {
  if (folder != "/" && !is_plain_absolute(folder)) return false;
  std::string path = folder;
  for (;;) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != 0 && info.st_uid != owner) return false;
    // Write access for group or others is tolerated only with the sticky bit, which stops users
    // from renaming or deleting entries they do not own. Mode 1777 passes and 0777 fails.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) return false;
    if (path == "/") return true;
    path = split_last(path).first;
  }
}

// The helper must be a regular file owned by root and writable by root alone, in a folder chain
// owned by root. Otherwise another user could replace the program that is about to run with
// administrator rights.
bool helper_trusted(const std::string& bundle) {
  if (!is_plain_absolute(bundle)) return false;
  const std::string bin = bundle + "/bin";
  struct stat info {};
  if (::lstat((bin + "/" + std::string(kSwapProgramName)).c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  return is_safe_folder_chain(bin, 0);
}

BundleAccess bundle_access(const std::string& bundle) {
  BundleAccess access;
  access.user_can_swap = user_can_swap(bundle);
  // The helper is examined only when it is needed; installation_of and plan_install do not look at
  // this field if the user can swap.
  if (!access.user_can_swap) access.helper_trusted = helper_trusted(bundle);
  return access;
}

Installation running_installation() {
  const auto exe = running_executable();
  if (!exe) return Installation::kOther;
  const auto bundle = bundle_of(*exe);
  return installation_of(*exe, bundle ? bundle_access(*bundle) : BundleAccess{});
}

std::optional<std::string> running_work_parent() {
  auto plan = plan_install();
  if (!plan) return std::nullopt;
  return plan->work_parent;
}

SwapCalls system_swap_calls() {
  return SwapCalls{.exchange = exchange_folders, .rename = ::renameat};
}

// A direct swap works in the bundle's parent, because folders can be renamed only within one file
// system: "/opt/kestrin" is prepared in "/opt". The privileged way can use any temporary folder,
// since the helper makes its own copy beside the bundle.
InstallPlan make_plan(const std::string& bundle, bool can_swap, const std::string& temp) {
  InstallPlan plan;
  plan.bundle = bundle;
  plan.privileged = !can_swap;
  plan.work_parent = can_swap ? split_last(bundle).first : temp;
  plan.helper = bundle + "/bin/" + std::string(kSwapProgramName);
  return plan;
}

bool user_can_swap(const std::string& bundle) {
  if (!is_plain_absolute(bundle)) return false;
  const std::string parent = split_last(bundle).first;
  // Renaming needs write access to the parent. The bundle itself must be writable too, because
  // moving a folder under another parent updates its ".." entry. AT_EACCESS tests the effective
  // user, under whom the renames will run.
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, bundle.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  struct stat parent_info {};
  struct stat bundle_info {};
  if (::stat(parent.c_str(), &parent_info) != 0 || ::lstat(bundle.c_str(), &bundle_info) != 0) {
    return false;
  }
  // In a sticky parent, write access is not enough: only root, the entry's owner or the parent's
  // owner may rename the entry.
  if ((parent_info.st_mode & S_ISVTX) != 0) {
    const uid_t self = ::geteuid();
    return self == 0 || bundle_info.st_uid == self || parent_info.st_uid == self;
  }
  return true;
}

Result<InstallPlan, Error> plan_install() {
  auto exe = running_executable();
  if (!exe) return Err{exe.error()};
  const auto bundle = bundle_of(*exe);
  if (!bundle) {
    log::debug("update: the program does not run from a bundle it may update");
    return Err{Error::kNotABundle};
  }
  const BundleAccess access = bundle_access(*bundle);
  if (!access.user_can_swap && !access.helper_trusted) {
    log::debug("update: only root may replace the bundle, but others may change its helper");
    return Err{Error::kUnsafeLocation};
  }
  return make_plan(*bundle, access.user_can_swap, temp_parent());
}

// Expects both folders on one file system. On success the old bundle is left in the staged
// folder's parent, under the staged name after an exchange or under the aside name after two
// renames. Apart from kBundleAside, errors leave the installed bundle in its place.
Result<SwapWay, Error> swap_into_place(const std::string& staged, const std::string& bundle,
                                       const SwapCalls& calls) {
  if (!is_plain_absolute(staged) || !is_plain_absolute(bundle)) return Err{Error::kSwap};
  const auto [staged_parent, staged_name] = split_last(staged);
  const auto [bundle_parent, bundle_name] = split_last(bundle);
  // The parents are held open so that the checks and renames below act on the same two folders
  // even if their paths change meanwhile. O_PATH needs no read permission on them.
  Fd staged_dir(::open(staged_parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Fd bundle_dir(::open(bundle_parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!staged_dir.valid() || !bundle_dir.valid()) return Err{Error::kSwap};
  struct stat staged_info {};
  struct stat bundle_info {};
  if (::fstatat(staged_dir.get(), staged_name.c_str(), &staged_info, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(bundle_dir.get(), bundle_name.c_str(), &bundle_info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(staged_info.st_mode) || !S_ISDIR(bundle_info.st_mode)) {
    return Err{Error::kSwap};
  }
  // The new files reach the disk before the exchange that makes them the installed ones.
  if (Fd staged_fd(::openat(staged_dir.get(), staged_name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      staged_fd.valid()) {
    ::syncfs(staged_fd.get());
  }
  // The exchange is atomic, so the bundle's path names either the complete old folder or the
  // complete new one at every moment.
  if (calls.exchange(staged_dir.get(), staged_name.c_str(), bundle_dir.get(),
                     bundle_name.c_str()) == 0) {
    log::debug("update: the new bundle was exchanged with the old one");
    return SwapWay::kExchanged;
  }
  // Saved at once, because the calls that follow may overwrite errno.
  const int refusal = errno;
  if (!refused_exchange(refusal)) {
    log::debug("update: the folders could not be exchanged (errno ", refusal, ")");
    return Err{Error::kSwap};
  }
  // The file system does not exchange: the old bundle goes aside into the update's folder, the
  // new one takes its place, and a failure of the second step puts the old one back.
  log::debug("update: the file system does not exchange folders (errno ", refusal,
             "); swapping with two renames");
  // A name of its own lets the old bundle lie beside the new one, which still occupies the staged
  // name at this point.
  const std::string aside = staged_name + std::string(kAsideSuffix);
  if (calls.rename(bundle_dir.get(), bundle_name.c_str(), staged_dir.get(), aside.c_str()) != 0) {
    log::debug("update: the old bundle could not be moved aside (errno ", errno, ")");
    return Err{Error::kSwap};
  }
  // Between the two renames nothing exists at the bundle's path, which is why a failure here is
  // followed at once by an attempt to move the old bundle back.
  if (calls.rename(staged_dir.get(), staged_name.c_str(), bundle_dir.get(), bundle_name.c_str()) !=
      0) {
    const int failure = errno;
    if (calls.rename(staged_dir.get(), aside.c_str(), bundle_dir.get(), bundle_name.c_str()) != 0) {
      log::warning("update: the new bundle could not be moved into place (errno ", failure,
                   ") nor the old one back (errno ", errno, "); the old bundle is kept in ",
                   staged_parent);
      return Err{Error::kBundleAside};
    }
    log::debug("update: the new bundle could not be moved into place (errno ", failure,
               "); the old one is back");
    return Err{Error::kSwap};
  }
  log::debug("update: the old bundle was renamed aside and the new one into its place");
  return SwapWay::kRenamed;
}

// Takes ownership of the download, so its folder disappears on return unless it is kept. In the
// privileged case this blocks until the helper exits.
Result<void, Error> install(Downloaded downloaded, const InstallPlan& plan,
                            const UnpackLimits& limits) {
  remove_stale_update_folders(split_last(downloaded.folder.path()).first, ::geteuid(),
                              std::chrono::system_clock::now());
  if (plan.privileged) {
    auto run = start_privileged_install(std::move(downloaded), plan);
    if (!run) return Err{run.error()};
    int status = 0;
    // `run` owns the temporary folder and lives until this block ends, so the helper's input files
    // exist for as long as it runs. A signal can interrupt the wait, which is then repeated.
    while (::waitpid(run->pid, &status, 0) < 0) {
      if (errno != EINTR) return Err{Error::kPrivilegedStep};
    }
    return privileged_swap_outcome(status);
  }
  auto staged = unpack_package(downloaded.package, downloaded.folder.path(), limits);
  if (!staged) return Err{staged.error()};
  auto swapped = swap_into_place(*staged, plan.bundle);
  if (!swapped) {
    // With kBundleAside the only copy of the old bundle lies in this folder, so removing it would
    // lose the user's installation.
    if (swapped.error() == Error::kBundleAside) downloaded.folder.keep();
    return Err{swapped.error()};
  }
  downloaded.folder.finish();
  return {};
}

// Writes the signature next to the package, because the helper receives both as files. The caller
// must hold the returned folder until the process has ended.
Result<PrivilegedRun, Error> start_privileged_install(Downloaded downloaded,
                                                      const InstallPlan& plan) {
  const std::string name(kSignatureFileName);
  Fd file(::openat(downloaded.folder.fd(), name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::span signature(reinterpret_cast<const std::uint8_t*>(downloaded.signature.data()),
                            downloaded.signature.size());
  if (!file.valid() || !write_all(file.get(), signature)) return Err{Error::kTempFolder};
  // Closes the signature file before the helper is started to read it.
  file = Fd();
  auto argv = privileged_swap_argv(plan.pkexec, plan.helper, downloaded.path,
                                   downloaded.folder.path() + "/" + name, downloaded.version);
  if (!argv) return Err{argv.error()};
  auto pid = spawn_privileged_swap(*argv);
  if (!pid) return Err{pid.error()};
  return PrivilegedRun{*pid, std::move(downloaded.folder)};
}

// Each error has its own exit code: kSwap, number 24 in the enum, becomes kSwapExitBase + 24.
// Program and helper must agree on the enum's order, so moving enumerators changes what a code
// means to the other side.
int swap_exit_code(Error error) { return kSwapExitBase + static_cast<int>(error); }

Error swap_exit_error(int exit_code) {
  // pkexec itself exits with 126 when the user dismisses the dialog and 127 when authorization is
  // not obtained, so these are tested before the helper's own range.
  if (exit_code == 126 || exit_code == 127) return Error::kAuthorization;
  if (exit_code >= kSwapExitBase && exit_code <= swap_exit_code(kLastError)) {
    return static_cast<Error>(exit_code - kSwapExitBase);
  }
  return Error::kPrivilegedStep;
}

Result<std::vector<std::string>, Error> privileged_swap_argv(std::string_view pkexec,
                                                             std::string_view helper,
                                                             std::string_view package,
                                                             std::string_view signature_file,
                                                             std::string_view version) {
  std::vector<std::string> argv = {std::string(pkexec), std::string(helper), std::string(package),
                                   std::string(signature_file), std::string(version)};
  for (const std::string& arg : argv) {
    // Empty arguments are refused along with those holding a NUL, which would cut a C string
    // short. The version gets only this check here, as it is not a path; its syntax is tested in
    // privileged_swap.
    if (arg.empty() || has_nul_or_line_break(arg)) return Err{Error::kPrivilegedStep};
  }
  if (!is_plain_absolute(pkexec) || !is_plain_absolute(helper) || !is_plain_absolute(package) ||
      !is_plain_absolute(signature_file)) {
    return Err{Error::kPrivilegedStep};
  }
  return argv;
}

Result<pid_t, Error> spawn_privileged_swap(const std::vector<std::string>& argv) {
  if (argv.empty() || !is_plain_absolute(argv.front())) return Err{Error::kPrivilegedStep};
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which must stay unchanged until the spawn call
  // returns. posix_spawn wants char* entries and a null pointer at the end.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so the result itself is logged.
  // The program path is used as given, without a PATH search.
  const int spawned = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (spawned != 0) {
    log::debug("update: the privileged step could not be started (errno ", spawned, ")");
    return Err{Error::kAuthorization};
  }
  return pid;
}

Result<void, Error> run_privileged_swap(const std::vector<std::string>& argv) {
  auto pid = spawn_privileged_swap(argv);
  if (!pid) return Err{pid.error()};
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return Err{Error::kPrivilegedStep};
  }
  return privileged_swap_outcome(status);
}

Result<void, Error> privileged_swap_outcome(int status) {
  // A helper killed by a signal has no exit code to translate, so it is reported as a failed step.
  if (!WIFEXITED(status)) return Err{Error::kPrivilegedStep};
  const int code = WEXITSTATUS(status);
  if (code == 0) return {};
  log::debug("update: the privileged step ended with ", code);
  return Err{swap_exit_error(code)};
}

// Runs inside the helper and depends on its order: location, key, signature and version are
// examined before anything is written, and the package is verified before it is unpacked. The
// bundle is derived from the helper's own path, so a request cannot choose which folder is
// replaced.
Result<void, Error> privileged_swap(const SwapRequest& request, const SwapContext& context) {
  const auto bundle = bundle_of(context.self_exe, kSwapProgramName);
  if (!bundle) return Err{Error::kNotABundle};
  struct stat program {};
  // The folder must also hold the main program, so a helper lying in some other "bin" folder does
  // not cause its surroundings to be swapped.
  if (::lstat((*bundle + "/bin/" + std::string(kProgramName)).c_str(), &program) != 0 ||
      !S_ISREG(program.st_mode)) {
    return Err{Error::kNotABundle};
  }
  const std::string parent = split_last(*bundle).first;
  if (!is_safe_folder_chain(*bundle + "/bin", ::geteuid())) {
    log::debug("update: others may change the bundle's folder");
    return Err{Error::kUnsafeLocation};
  }

  auto key = parse_public_key(context.public_key);
  if (!key) return Err{key.error()};
  if (!is_plain_absolute(request.signature_path)) return Err{Error::kPackageIo};
  auto signature_text = read_small_regular_file(request.signature_path, kMaxSignatureFileBytes);
  if (!signature_text) return Err{signature_text.error()};
  auto signature = parse_signature(*signature_text);
  if (!signature) return Err{signature.error()};
  const auto offered = parse_version(request.version);
  const auto installed = parse_version(context.own_version);
  if (!offered || !installed) return Err{Error::kBadVersion};
  // Compares with the helper's own version, so requesting the installed version again is refused.
  // The requested text is still only a claim here; verify_package later ties it to the signature.
  if (!is_newer(*offered, *installed)) return Err{Error::kRollback};

  if (!is_plain_absolute(request.package_path)) return Err{Error::kPackageIo};
  auto given = Package::open(request.package_path, kMaxPackageBytes);
  if (!given) return Err{given.error()};
  remove_stale_update_folders(parent, ::geteuid(), std::chrono::system_clock::now());
  // The folder is made beside the bundle, so the unpacked files are in the right file system for
  // the swap.
  auto folder = TempFolder::create(parent);
  if (!folder) return Err{folder.error()};
  const std::string name(kPackageFileName);
  // The caller may still be able to change the file it named. The signature is therefore checked
  // on this copy, and the same open copy is unpacked, so later changes to the original have no
  // effect.
  auto package = copy_package(*given, folder->fd(), name.c_str());
  if (!package) return Err{package.error()};
  KESTRIN_RETURN_IF_ERROR(verify_package(*package, *key, *signature, request.version));
  auto staged = unpack_package(*package, folder->path(), context.limits);
  if (!staged) return Err{staged.error()};
  auto swapped = swap_into_place(*staged, *bundle);
  if (!swapped) {
    // As in install(), the folder now holds the old bundle and must survive this error.
    if (swapped.error() == Error::kBundleAside) folder->keep();
    return Err{swapped.error()};
  }
  folder->finish();
  return {};
}

}  // namespace kestrin::update
