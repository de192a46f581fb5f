/*
 * Reads and writes small files through POSIX calls, reporting failure by an empty result or false.
 * Descriptors are held by Fd, so early returns close them too. Replacing a file goes through a
 * temporary one beside it, after its folders are made; plain writing goes straight to the target.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kestrin::files {
namespace {

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports whether that worked (a late write error shows up here).
  bool close() noexcept {
    // Cleared before closing, so the destructor does not close the same number again; by then it
    // could belong to another file.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write() may take only part of the text: if 4 of 10 bytes go out, the loop goes on with the other
// 6. An interrupted call is repeated.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool make_folders(const std::string& folder) {
  const std::filesystem::path path(folder);
  if (path.empty()) return true;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  // Parents are made first. The recursion ends at a folder that exists, at a relative name without
  // a parent, or at the root, which is its own parent.
  if (path.has_parent_path() && path.parent_path() != path &&
      !make_folders(path.parent_path().string())) {
    return false;
  }
  // Something else may have made the name since the check above, so EEXIST is no failure as long
  // as it is a folder.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    return std::filesystem::is_directory(path, error);
  }
  return false;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::size_t>(info.st_size) > max_bytes) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading, since the file can grow after fstat gave its size. Exactly
    // `max_bytes` is still accepted.
    if (text.size() > max_bytes) return std::nullopt;
  }
  return text;
}

bool write_file_replacing(const std::string& path, std::string_view text) {
  if (!make_folders(std::filesystem::path(path).parent_path().string())) return false;
  // In the same folder, so the rename stays on one file system and readers find either the old
  // text or the new one.
  const std::string temporary = path + ".tmp";
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), text);
  // close() comes first in the condition so that it runs even after a failed write.
  if (!fd.close() || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Truncates the target in place, so a failure can leave it empty or cut short, and its folder must
// already exist.
bool write_file(const std::string& path, std::string_view text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), text);
  return fd.close() && written;
}

}  // namespace kestrin::files
