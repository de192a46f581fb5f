/*
 * Opens, reads and removes the updater's files, with owning objects that close the descriptors. A
 * package passes from open_regular_file through Package::adopt, which fixes its size, to read_at,
 * which stops there. A temporary folder lives from TempFolder::create until finish(), keep() or
 * the destructor. Removal by TempFolder, remove_tree or the clean-up of stale folders ends in
 * remove_at, which walks down by single names relative to an open folder, so the path above is not
 * resolved again midway.
 */
#include "update/package.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"

namespace kestrin::update {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Deeper trees are not removed; the packages' own depth limit is far below.
constexpr int kMaxRemoveDepth = 256;

// Opens the folder `name` without following a symbolic link, and gives its owner full
// permissions on it (a package may hold read-only folders). The permissions are changed through
// the open descriptor, so a folder swapped for a link meanwhile changes nothing elsewhere: the
// old bundle that root removes after a privileged swap may belong to the user.
int open_folder_for_removal(int parent_fd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent_fd, name, kFlags);
  if (fd < 0 && errno == EACCES) {
    // Not even readable by its owner (never the case for root). AT_SYMLINK_NOFOLLOW: a link
    // is refused, never followed.
    struct stat info {};
    // The mask keeps the set-id and sticky bits along with the permissions, and the owner's three
    // bits are added: 0055 becomes 0755.
    if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        ::fchmodat(parent_fd, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) {
      return -1;
    }
    fd = ::openat(parent_fd, name, kFlags);
  }
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return -1;
  }
  // Entries can be removed only from a folder that is writable and searchable. The result is not
  // checked: if the bits stay missing, the removals inside fail and report it, and an empty folder
  // can go without them.
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
  return fd;
}

bool remove_at(int parent_fd, const char* name, int depth) {
  // Tries a plain removal first, which takes files and links themselves. Linux answers EISDIR for
  // a folder, and only then is it entered. An entry that is already gone counts as removed.
  if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  if (depth > kMaxRemoveDepth) return false;
  const int fd = open_folder_for_removal(parent_fd, name);
  if (fd < 0) return false;
  Dir dir(::fdopendir(fd));
  // fdopendir takes over the descriptor only when it succeeds; after a failure it is still ours to
  // close.
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The names are copied before the first removal, because readdir may miss entries when the
  // folder changes under it.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  bool ok = true;
  // The call stands before `&& ok`, so one entry that cannot be removed does not keep the others
  // from being tried.
  for (const std::string& n : names) ok = remove_at(::dirfd(dir.get()), n.c_str(), depth + 1) && ok;
  dir.reset();
  return ok && ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool remove_tree(const std::string& path) {
  if (path.empty() || path.front() != '/' || path == "/") return false;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/a/b//" was trimmed to "/a/b" and splits into "/a" and "b"; "/a" gives "/" and "a". A path of
  // slashes alone, such as "//", leaves an empty name and is refused below.
  const std::size_t slash = trimmed.rfind('/');
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  Fd parent_fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return errno == ENOENT;
  return remove_at(parent_fd.get(), name.c_str(), 0);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<Fd, Error> open_regular_file(const std::string& path) {
  Fd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!handle.valid() || ::fstat(handle.get(), &info) != 0) {
    log::debug("update: the file could not be opened (errno ", errno, ")");
    return Err{Error::kPackageIo};
  }
  if (!S_ISREG(info.st_mode)) {
    log::debug("update: refused a file that is not a regular file");
    return Err{Error::kPackageIo};
  }
  // The same file, now for reading: the descriptor's own link never names another file.
  const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
  // Opening through /proc leads to the file `handle` already holds, without resolving the path
  // again, so `handle` must stay open until this is done. O_NOFOLLOW cannot be used here, as the
  // /proc entry is itself a link.
  Fd file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
      opened.st_ino != info.st_ino || !S_ISREG(opened.st_mode)) {
    log::debug("update: the file could not be opened for reading (errno ", errno, ")");
    return Err{Error::kPackageIo};
  }
  return file;
}

int remove_stale_update_folders(const std::string& parent, uid_t owner,
                                std::chrono::system_clock::time_point now,
                                std::chrono::seconds age) {
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return 0;
  // The listing closes its descriptor when it ends, so it gets a duplicate; parent_fd is still
  // needed for the checks and removals below.
  const int listing = ::dup(parent_fd.get());
  if (listing < 0) return 0;
  Dir dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(kUpdateFolderPrefix)) names.emplace_back(name);
  }
  dir.reset();
  // With `now` at 100,000 s and an age of 86,400 s the limit is 13,600: a folder changed at 13,600
  // is old enough, one changed at 13,601 stays.
  const auto limit = std::chrono::system_clock::to_time_t(now - age);
  int removed = 0;
  for (const std::string& name : names) {
    struct stat info {};
    // The finished prefix begins with the ordinary one, so the listing above has picked up both
    // kinds.
    const bool finished = name.starts_with(kFinishedUpdateFolderPrefix);
    if (::fstatat(parent_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != owner || (!finished && info.st_mtime > limit)) {
      continue;
    }
    if (remove_at(parent_fd.get(), name.c_str(), 0)) {
      ++removed;
    } else {
      log::debug("update: a folder an interrupted update left could not be removed");
    }
  }
  return removed;
}

Result<Package, Error> Package::open(const std::string& path, std::uint64_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return Err{fd.error()};
  return adopt(std::move(*fd), max_bytes);
}

Result<Package, Error> Package::adopt(Fd fd, std::uint64_t max_bytes) {
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    log::debug("update: the package is not a regular file");
    return Err{Error::kPackageIo};
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return Err{Error::kDownloadTooLarge};
  return Package(std::move(fd), size);
}

Result<std::size_t, Error> Package::read_at(std::uint64_t offset,
                                            std::span<std::uint8_t> out) const {
  if (offset >= size_ || out.empty()) return std::size_t{0};
  // The check above keeps the subtraction from wrapping. With a size of 10, an offset of 8 and
  // room for 4 bytes, 2 are read.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n =
        ::pread(fd_.get(), out.data() + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{Error::kPackageIo};
    }
    if (n == 0) return Err{Error::kPackageIo};  // shorter than when it was opened
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<TempFolder, Error> TempFolder::create(const std::string& parent) {
  // A relative parent is refused here because remove_tree takes absolute paths only and could not
  // remove the folder later.
  if (parent.empty() || parent.front() != '/') return Err{Error::kTempFolder};
  std::string pattern = parent;
  if (pattern.back() != '/') pattern += '/';
  pattern += kUpdateFolderPrefix;
  pattern += "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    log::debug("update: no temporary folder could be made (errno ", errno, ")");
    return Err{Error::kTempFolder};
  }
  std::string path(buffer.data());
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The object takes the path before the descriptor is checked, so if the open failed, its
  // destructor still removes the new folder.
  TempFolder folder(std::move(path), std::move(fd));
  if (!folder.fd_.valid()) return Err{Error::kTempFolder};
  return folder;
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), fd_(std::move(other.fd_)) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, std::string());
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFolder::~TempFolder() { remove(); }

void TempFolder::keep() noexcept {
  fd_ = Fd();
  path_.clear();
}

void TempFolder::finish() noexcept {
  fd_ = Fd();
  if (path_.empty()) return;
  // Emptied before the removal, so the destructor does not try again, whatever the outcome.
  const std::string path = std::exchange(path_, std::string());
  if (remove_tree(path)) return;
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  // "/opt/.kestrin-update-Ab3dE9" becomes "/opt/.kestrin-update-done-Ab3dE9". The parent stays the
  // same, so the rename does not cross file systems.
  const std::string finished = path.substr(0, slash + 1) +
                               std::string(kFinishedUpdateFolderPrefix) +
                               name.substr(std::min(name.size(), kUpdateFolderPrefix.size()));
  if (::rename(path.c_str(), finished.c_str()) == 0) {
    log::debug(
        "update: a file of the old bundle is still in use; its folder goes at the next start");
  } else {
    log::debug("update: the temporary folder could not be removed");
  }
}

void TempFolder::remove() noexcept {
  fd_ = Fd();
  if (path_.empty()) return;
  if (!remove_tree(path_)) log::debug("update: the temporary folder could not be removed");
  path_.clear();
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest. After a failure,
    // what was already written stays in the file.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kestrin::update
