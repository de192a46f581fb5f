#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "base/log.h"
#include "update/minisign.h"
#include "update/version.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

extern char** environ;

namespace kestrin::update {
namespace {

// The parent folder and the last component of an absolute path in plain form.
std::pair<std::string, std::string> split_last(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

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

int exchange(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE);
#else
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_EXCHANGE));
#endif
}

std::string temp_parent() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    struct stat info {};
    if (::stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode)) return tmpdir;
  }
  return "/var/tmp";
}

bool has_nul_or_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// Every folder from `folder` up to "/" is a folder that belongs to root or to the caller, and
// no one else may rename entries in it.
bool is_safe_folder_chain(const std::string& folder) {
  const uid_t self = ::geteuid();
  std::string path = folder;
  for (;;) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != 0 && info.st_uid != self) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) return false;
    if (path == "/") return true;
    path = split_last(path).first;
  }
}

// Copies the whole of `source` into a new file `name` in the folder `folder_fd` and opens the
// copy as a package. The copy is read back from the descriptor written, never by name.
Result<Package, Error> copy_package(const Package& source, int folder_fd, const char* name) {
  Fd copy(::openat(folder_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return Err{Error::kTempFolder};
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::uint64_t offset = 0;
  while (offset < source.size()) {
    auto n = source.read_at(offset, buffer);
    if (!n) return Err{n.error()};
    if (!write_all(copy.get(), std::span(buffer.data(), *n))) return Err{Error::kPackageIo};
    offset += *n;
  }
  if (::fsync(copy.get()) != 0) return Err{Error::kPackageIo};
  auto package = Package::adopt(std::move(copy), source.size());
  if (!package) return Err{package.error()};
  if (package->size() != source.size()) return Err{Error::kPackageIo};
  return package;
}

}  // namespace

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
  if (::realpath("/proc/self/exe", buffer) == nullptr) {
    log::debug("update: the running program's path could not be read");
    return Err{Error::kNotABundle};
  }
  return std::string(buffer);
}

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
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, bundle.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  struct stat parent_info {};
  struct stat bundle_info {};
  if (::stat(parent.c_str(), &parent_info) != 0 || ::lstat(bundle.c_str(), &bundle_info) != 0) {
    return false;
  }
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
  return make_plan(*bundle, user_can_swap(*bundle), temp_parent());
}

Result<void, Error> swap_into_place(const std::string& staged, const std::string& bundle) {
  if (!is_plain_absolute(staged) || !is_plain_absolute(bundle)) return Err{Error::kSwap};
  const auto [staged_parent, staged_name] = split_last(staged);
  const auto [bundle_parent, bundle_name] = split_last(bundle);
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
  if (exchange(staged_dir.get(), staged_name.c_str(), bundle_dir.get(), bundle_name.c_str()) != 0) {
    log::debug("update: the folders could not be exchanged (errno ", errno, ")");
    return Err{Error::kSwap};
  }
  return {};
}

Result<void, Error> install(Downloaded downloaded, const InstallPlan& plan,
                            const UnpackLimits& limits) {
  if (plan.privileged) {
    auto argv = privileged_swap_argv(plan.pkexec, plan.helper, downloaded.path,
                                     downloaded.signature, downloaded.version);
    if (!argv) return Err{argv.error()};
    return run_privileged_swap(*argv);
  }
  auto staged = unpack_package(downloaded.package, downloaded.folder.path(), limits);
  if (!staged) return Err{staged.error()};
  return swap_into_place(*staged, plan.bundle);
}

int swap_exit_code(Error error) { return kSwapExitBase + static_cast<int>(error); }

Error swap_exit_error(int exit_code) {
  if (exit_code == 126 || exit_code == 127) return Error::kAuthorization;
  if (exit_code >= kSwapExitBase && exit_code <= swap_exit_code(kLastError)) {
    return static_cast<Error>(exit_code - kSwapExitBase);
  }
  return Error::kPrivilegedStep;
}

Result<std::vector<std::string>, Error> privileged_swap_argv(std::string_view pkexec,
                                                             std::string_view helper,
                                                             std::string_view package,
                                                             std::string_view signature,
                                                             std::string_view version) {
  std::vector<std::string> argv = {std::string(pkexec), std::string(helper), std::string(package),
                                   std::string(signature), std::string(version)};
  for (const std::string& arg : argv) {
    if (arg.empty() || has_nul_or_line_break(arg)) return Err{Error::kPrivilegedStep};
  }
  if (!is_plain_absolute(pkexec) || !is_plain_absolute(helper) || !is_plain_absolute(package)) {
    return Err{Error::kPrivilegedStep};
  }
  return argv;
}

Result<void, Error> run_privileged_swap(const std::vector<std::string>& argv) {
  if (argv.empty() || !is_plain_absolute(argv.front())) return Err{Error::kPrivilegedStep};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (spawned != 0) {
    log::debug("update: the privileged step could not be started (errno ", spawned, ")");
    return Err{Error::kAuthorization};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Err{Error::kPrivilegedStep};
  }
  if (!WIFEXITED(status)) return Err{Error::kPrivilegedStep};
  const int code = WEXITSTATUS(status);
  if (code == 0) return {};
  log::debug("update: the privileged step ended with ", code);
  return Err{swap_exit_error(code)};
}

Result<void, Error> privileged_swap(const SwapRequest& request, const SwapContext& context) {
  const auto bundle = bundle_of(context.self_exe, kSwapProgramName);
  if (!bundle) return Err{Error::kNotABundle};
  struct stat program {};
  if (::lstat((*bundle + "/bin/" + std::string(kProgramName)).c_str(), &program) != 0 ||
      !S_ISREG(program.st_mode)) {
    return Err{Error::kNotABundle};
  }
  const std::string parent = split_last(*bundle).first;
  if (!is_safe_folder_chain(parent)) {
    log::debug("update: others may change the bundle's folder");
    return Err{Error::kUnsafeLocation};
  }

  auto key = parse_public_key(context.public_key);
  if (!key) return Err{key.error()};
  auto signature = parse_signature(request.signature);
  if (!signature) return Err{signature.error()};
  const auto offered = parse_version(request.version);
  const auto installed = parse_version(context.own_version);
  if (!offered || !installed) return Err{Error::kBadVersion};
  if (!is_newer(*offered, *installed)) return Err{Error::kRollback};

  if (!is_plain_absolute(request.package_path)) return Err{Error::kPackageIo};
  auto given = Package::open(request.package_path, kMaxPackageBytes);
  if (!given) return Err{given.error()};
  auto folder = TempFolder::create(parent);
  if (!folder) return Err{folder.error()};
  const std::string name(kPackageFileName);
  auto package = copy_package(*given, folder->fd(), name.c_str());
  if (!package) return Err{package.error()};
  KESTRIN_RETURN_IF_ERROR(verify_package(*package, *key, *signature, request.version));
  auto staged = unpack_package(*package, folder->path(), context.limits);
  if (!staged) return Err{staged.error()};
  return swap_into_place(*staged, *bundle);
}

}  // namespace kestrin::update
