// The unpacking step: a verified package (a gzip-compressed tar archive) becomes a staged
// bundle in the update's private folder, ready to be swapped into place.
//
// The package is first read whole as one gzip member (zlib; CRC-32 and length checked, nothing
// after it, the inflated size bounded). Then every entry passes EntryChecker before libarchive
// writes it, and libarchive writes with its
// secure-extraction flags (no "..", no absolute path, nothing written through a symbolic link),
// without restoring owners, ACLs, extended attributes (so no file capabilities) or file flags,
// and under umask 022. The extraction runs on a short-lived thread of its own whose working
// folder and umask are private to it (unshare(CLONE_FS)), so the process's are never touched.
// Afterwards the tree is walked again and the layout checked: exactly one top-level folder,
// holding an executable regular file bin/kestrin (no symbolic link on the way).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/error.h"
#include "update/package.h"

namespace kestrin::update {

struct UnpackLimits {
  std::uint64_t max_bytes = 2ull * 1024 * 1024 * 1024;  // the regular files' sizes together
  std::uint64_t max_entries = 100'000;
};

// Limits on each path and link target.
inline constexpr std::size_t kMaxPathLength = 1024;
inline constexpr std::size_t kMaxComponentLength = 255;
inline constexpr std::size_t kMaxPathDepth = 32;

enum class EntryType : std::uint8_t { kFile, kDirectory, kSymlink, kHardLink, kOther };

// One archive entry, as the archive describes it.
struct Entry {
  std::string_view path;
  EntryType type = EntryType::kFile;
  std::uint32_t mode = 0644;     // permission bits with setuid, setgid and sticky
  std::int64_t size = 0;         // of a regular file
  std::string_view link_target;  // of a symbolic link
};

// The per-entry rules, in archive order. An entry is refused (kUnsafeEntry) when
//  - its path is empty, absolute, has an empty, "." or ".." component, a control character,
//    a trailing "/" on anything but a folder, or is longer than the limits above;
//  - it is a hard link, a device, a FIFO, a socket or any other kind than a regular file, a
//    folder or a symbolic link;
//  - it carries the setuid, setgid or sticky bit;
//  - its path was given before, or lies below an earlier symbolic link or regular file, or it is
//    not a folder where an earlier entry needed a folder;
//  - it is a symbolic link whose target is empty, absolute, longer than kMaxPathLength, holds a
//    control character, an empty or "." component, or a ".." after another component, or climbs
//    with its leading ".." components out of the top-level folder. A target of the form
//    ("../")* name ("/" name)* cannot leave the tree however other links inside it point.
// kLayout when its first component differs from the first entry's (the one top-level folder),
// or it is that folder itself but not a folder. kUnpackLimit when the entries, the bytes of
// regular files, or a path's depth exceed the limits.
class EntryChecker {
 public:
  explicit EntryChecker(const UnpackLimits& limits) : limits_(limits) {}

  Result<void, Error> check(const Entry& entry);

  // The top-level folder's name; empty before the first entry.
  const std::string& top() const noexcept { return top_; }

 private:
  enum class Seen : std::uint8_t { kImpliedFolder, kFolder, kFile, kSymlink };

  UnpackLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  std::string top_;
  std::map<std::string, Seen, std::less<>> seen_;
};

// Unpacks `package` into <work_folder>/unpacked (made here, mode 0700) and returns the staged
// bundle's path, <work_folder>/unpacked/<top-level folder>. `work_folder` must be a private
// folder of the caller on the bundle's file system. On failure <work_folder>/unpacked is
// removed. Errors: kArchive (not a gzip tar archive, damaged, or a complaint of libarchive's
// reader), kUnsafeEntry, kUnpackLimit, kLayout, kUnpackWrite (writing failed, or libarchive's
// writer refused an entry), kPackageIo. Blocking.
Result<std::string, Error> unpack_package(const Package& package, const std::string& work_folder,
                                          const UnpackLimits& limits = {});

}  // namespace kestrin::update
