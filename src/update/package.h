// The owning handles of the updater's files: a file descriptor, the downloaded package (read
// through the one descriptor it was verified from), and a private temporary folder that takes
// its whole tree with it when it goes.
//
// Any thread; one object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/error.h"

namespace kestrin::update {

// A file descriptor, closed with the object.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// A package file, held open. Its size is fixed when it is opened: reads stop there, and a file
// that turns out shorter is an error. Verification and unpacking read the same descriptor, so
// what is unpacked is the file that was verified, whatever happens to its name meanwhile.
class Package {
 public:
  // Opens the regular file at `path` for reading (open_regular_file); more than `max_bytes`
  // bytes are refused (kDownloadTooLarge).
  static Result<Package, Error> open(const std::string& path, std::uint64_t max_bytes);
  // Takes a descriptor of a regular file open for reading; kPackageIo when it is not one,
  // kDownloadTooLarge when it holds more than `max_bytes` bytes.
  static Result<Package, Error> adopt(Fd fd, std::uint64_t max_bytes);

  int fd() const noexcept { return fd_.get(); }
  std::uint64_t size() const noexcept { return size_; }

  // Reads up to `out.size()` bytes at `offset` (less only at the fixed size's end; 0 there).
  // kPackageIo when reading fails or the file ends before its fixed size.
  Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  Package(Fd fd, std::uint64_t size) noexcept : fd_(std::move(fd)), size_(size) {}

  Fd fd_;
  std::uint64_t size_ = 0;
};

// A folder made with mkdtemp (mode 0700, owned by the caller) inside `parent`, named
// ".kestrin-update-XXXXXX". The object removes the folder and everything below it when it goes
// (symbolic links inside are removed, never followed).
class TempFolder {
 public:
  // kTempFolder when the folder cannot be made.
  static Result<TempFolder, Error> create(const std::string& parent);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const noexcept { return path_; }
  // A descriptor of the folder itself (O_DIRECTORY), for the *at() calls.
  int fd() const noexcept { return fd_.get(); }
  // Leaves the folder where it is when the object goes (it holds what must not be lost).
  void keep() noexcept;
  // Removes the folder now, after an install that is complete. When a file in it is still in
  // use (NFS and FUSE file systems keep a file deleted while open as a hidden file until it is
  // closed: the old bundle's program, which is running), the folder is renamed to a finished
  // one instead (kFinishedUpdateFolderPrefix), which remove_stale_update_folders removes at
  // once: the restarted program does.
  void finish() noexcept;

 private:
  TempFolder(std::string path, Fd fd) noexcept : path_(std::move(path)), fd_(std::move(fd)) {}
  void remove() noexcept;

  std::string path_;
  Fd fd_;
};

// The name every update folder starts with, and that of one whose install is complete.
inline constexpr std::string_view kUpdateFolderPrefix = ".kestrin-update-";
inline constexpr std::string_view kFinishedUpdateFolderPrefix = ".kestrin-update-done-";

// Opens the regular file at `path` for reading without ever opening anything else: the path is
// opened with O_PATH | O_NOFOLLOW (which reads nothing and never blocks), checked to be a
// regular file through that descriptor, and only then opened for reading through
// /proc/self/fd. A symbolic link as the last component, a FIFO, a socket, a device or a folder
// is refused (kPackageIo) without being opened for reading, so a FIFO with no writer cannot
// hold the caller up. For root in the privileged step too: the path comes from the user.
Result<Fd, Error> open_regular_file(const std::string& path);

// Removes the update folders (kUpdateFolderPrefix, made by TempFolder) in `parent` that an
// interrupted install left behind: folders, not links, owned by `owner`, last changed at least
// `age` before `now`; and those of complete installs (kFinishedUpdateFolderPrefix) whatever
// their age. Nothing is followed: a link of that name is left alone, and the trees are
// removed as remove_tree does. The number of folders removed. Blocking (a worker).
int remove_stale_update_folders(const std::string& parent, uid_t owner,
                                std::chrono::system_clock::time_point now,
                                std::chrono::seconds age = std::chrono::hours(24));

// Removes `path` and, when it is a folder, everything below it. Symbolic links are removed,
// never followed; a folder without owner permissions gets them first (a package may hold
// read-only folders). True when nothing is left.
bool remove_tree(const std::string& path);

// Writes all of `bytes` to `fd`; false on any failure.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace kestrin::update
