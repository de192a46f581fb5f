#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/log.h"

namespace kestrin::update {
namespace {

constexpr std::string_view kUnpackedName = "unpacked";
constexpr std::uint32_t kSpecialBits = 07000;  // setuid, setgid, sticky

bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = s.find('/');
    parts.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    s.remove_prefix(slash + 1);
  }
}

// A symbolic link at `components` (its own name last, the top-level folder first) may point to
// `target` only when the target, read from the link's folder, stays inside the top-level folder
// without passing through ".." after a name.
bool is_confined_target(const std::vector<std::string_view>& components, std::string_view target) {
  if (target.empty() || target.size() > kMaxPathLength || target.front() == '/' ||
      has_control_character(target)) {
    return false;
  }
  // Folders between the top-level folder and the link: how far ".." may climb.
  const std::size_t depth = components.size() - 2;
  std::size_t climbs = 0;
  bool named = false;
  for (std::string_view part : split(target)) {
    if (part.empty() || part == "." || part.size() > kMaxComponentLength) return false;
    if (part == "..") {
      if (named) return false;
      if (++climbs > depth) return false;
    } else {
      named = true;
    }
  }
  return true;
}

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// True when the package holds only zero bytes from `offset` on, the first `count` of them in
// `pending` (libarchive's writer pads its last block with zeros after the gzip member, and
// gzip(1) reads past such padding too).
Result<bool, Error> only_zeros_follow(const Package& package, std::uint64_t offset,
                                      std::span<const std::uint8_t> pending) {
  const auto zero = [](std::uint8_t b) { return b == 0; };
  if (!std::all_of(pending.begin(), pending.end(), zero)) return false;
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (offset < package.size()) {
    auto n = package.read_at(offset, buffer);
    if (!n) return Err{n.error()};
    if (!std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n), zero)) {
      return false;
    }
    offset += *n;
  }
  return true;
}

// Reads the whole package as exactly one gzip member: its CRC-32 and length must match, and
// nothing but zero bytes may follow it. libarchive's tar reader stops at the end-of-archive
// block and its gzip reader does not check the trailer, so this is the one place the stream is
// checked whole. At most `max_output` bytes are inflated.
Result<void, Error> check_gzip_stream(const Package& package, std::uint64_t max_output) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Err{Error::kUnpackWrite};
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  std::vector<std::uint8_t> input(64 * 1024);
  std::vector<std::uint8_t> output(256 * 1024);
  std::uint64_t offset = 0;
  std::uint64_t inflated = 0;
  for (;;) {
    if (stream.avail_in == 0) {
      if (offset == package.size()) return Err{Error::kArchive};  // ended early
      auto n = package.read_at(offset, input);
      if (!n) return Err{n.error()};
      offset += *n;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(*n);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int r = inflate(&stream, Z_NO_FLUSH);
    inflated += output.size() - stream.avail_out;
    if (inflated > max_output) return Err{Error::kUnpackLimit};
    if (r == Z_STREAM_END) {
      auto padding = only_zeros_follow(package, offset, std::span(stream.next_in, stream.avail_in));
      if (!padding) return Err{padding.error()};
      if (!*padding) return Err{Error::kArchive};
      return {};
    }
    if (r != Z_OK && r != Z_BUF_ERROR) return Err{Error::kArchive};
  }
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteDeleter>;

// libarchive reads the package through pread on its one descriptor.
struct PackageSource {
  const Package* package;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
};

la_ssize_t read_package(archive* a, void* data, const void** block) {
  auto* source = static_cast<PackageSource*>(data);
  auto n = source->package->read_at(source->offset, source->buffer);
  if (!n) {
    archive_set_error(a, EIO, "the package could not be read");
    return -1;
  }
  source->offset += *n;
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(*n);
}

std::optional<EntryType> entry_type(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return EntryType::kHardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryType::kFile;
    case AE_IFDIR:
      return EntryType::kDirectory;
    case AE_IFLNK:
      return EntryType::kSymlink;
    default:
      return EntryType::kOther;
  }
}

// Copies one regular file's data, within the size the header declared.
Result<void, Error> copy_data(archive* in, archive* out, std::int64_t declared) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) {
      log::debug("update: archive data: ", archive_error_string(in));
      return Err{Error::kArchive};
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) > static_cast<std::uint64_t>(declared) ||
        size > static_cast<std::uint64_t>(declared - offset)) {
      return Err{Error::kArchive};
    }
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      log::debug("update: unpacking: ", archive_error_string(out));
      return Err{Error::kUnpackWrite};
    }
  }
}

// Reads and writes every entry. Runs on the extraction thread, whose working folder is the
// folder being filled.
Result<std::string, Error> extract_entries(const Package& package, const UnpackLimits& limits) {
  ArchiveReader in(archive_read_new());
  ArchiveWriter out(archive_write_disk_new());
  if (!in || !out) return Err{Error::kUnpackWrite};
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  PackageSource source{&package};
  if (archive_read_open(in.get(), &source, nullptr, read_package, nullptr) != ARCHIVE_OK) {
    log::debug("update: archive: ", archive_error_string(in.get()));
    return Err{Error::kArchive};
  }
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE |
                     ARCHIVE_EXTRACT_TIME);

  EntryChecker checker(limits);
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      log::debug("update: archive header: ", archive_error_string(in.get()));
      return Err{Error::kArchive};
    }
    if (first) {
      // Exactly a gzip-compressed tar archive: one gzip filter under the tar reader.
      first = false;
      if (archive_filter_count(in.get()) != 2 ||
          archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP ||
          (archive_format(in.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR) {
        return Err{Error::kArchive};
      }
    }
    const char* path = archive_entry_pathname(entry);
    const char* target = archive_entry_symlink(entry);
    const auto type = entry_type(entry);
    if (path == nullptr || !type || archive_entry_sparse_count(entry) > 0 ||
        (*type == EntryType::kFile && !archive_entry_size_is_set(entry))) {
      return Err{Error::kUnsafeEntry};
    }
    // The permission bits with setuid, setgid and sticky.
    const auto mode = static_cast<std::uint32_t>(archive_entry_perm(entry)) & 07777u;
    const Entry described{path, *type, mode, archive_entry_size(entry),
                          target == nullptr ? "" : target};
    KESTRIN_RETURN_IF_ERROR(checker.check(described));

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      log::debug("update: unpacking: ", archive_error_string(out.get()));
      return Err{Error::kUnpackWrite};
    }
    if (*type == EntryType::kFile) {
      KESTRIN_RETURN_IF_ERROR(copy_data(in.get(), out.get(), described.size));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      log::debug("update: unpacking: ", archive_error_string(out.get()));
      return Err{Error::kUnpackWrite};
    }
  }
  // Folders get their final permissions and times here.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    log::debug("update: unpacking: ", archive_error_string(out.get()));
    return Err{Error::kUnpackWrite};
  }
  if (checker.top().empty()) return Err{Error::kLayout};
  return checker.top();
}

struct Extraction {
  const Package* package;
  int folder_fd;
  UnpackLimits limits;
  std::optional<Result<std::string, Error>> result;
};

void* run_extraction(void* data) {
  auto* job = static_cast<Extraction*>(data);
  // The working folder and the umask become this thread's own: the rest of the process keeps
  // its own, and libarchive's brief umask(0) while it reads the umask touches nothing else.
  if (::unshare(CLONE_FS) != 0 || ::fchdir(job->folder_fd) != 0) {
    job->result = Err{Error::kUnpackWrite};
    return nullptr;
  }
  ::umask(022);
  job->result = extract_entries(*job->package, job->limits);
  return nullptr;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The names in the folder `fd` (which stays open), without "." and "..".
std::optional<std::vector<std::string>> list_folder(int fd) {
  const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  Dir dir(::fdopendir(copy));
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Walks the unpacked tree again: only folders, regular files and symbolic links, none with a
// special bit.
bool tree_is_plain(int folder_fd, std::size_t depth) {
  if (depth > kMaxPathDepth) return false;
  const auto names = list_folder(folder_fd);
  if (!names) return false;
  for (const std::string& name : *names) {
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if ((info.st_mode & kSpecialBits) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
      Fd child(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid() || !tree_is_plain(child.get(), depth + 1)) return false;
    } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
      return false;
    }
  }
  return true;
}

// Exactly one entry in the unpacked folder, `top`, a folder holding bin/kestrin: a regular file
// its owner may run, reached without any symbolic link.
Result<void, Error> check_layout(int unpacked_fd, const std::string& top) {
  const auto names = list_folder(unpacked_fd);
  if (!names || names->size() != 1 || names->front() != top) return Err{Error::kLayout};
  Fd top_fd(::openat(unpacked_fd, top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top_fd.valid()) return Err{Error::kLayout};
  Fd bin_fd(::openat(top_fd.get(), "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bin_fd.valid()) return Err{Error::kLayout};
  struct stat info {};
  if (::fstatat(bin_fd.get(), "kestrin", &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return Err{Error::kLayout};
  }
  if (!tree_is_plain(unpacked_fd, 0)) return Err{Error::kUnsafeEntry};
  return {};
}

}  // namespace

Result<void, Error> EntryChecker::check(const Entry& entry) {
  if (++entries_ > limits_.max_entries) return Err{Error::kUnpackLimit};

  std::string_view path = entry.path;
  if (path.empty() || path.size() > kMaxPathLength || path.front() == '/' ||
      has_control_character(path)) {
    return Err{Error::kUnsafeEntry};
  }
  if (path.back() == '/') {
    if (entry.type != EntryType::kDirectory) return Err{Error::kUnsafeEntry};
    path.remove_suffix(1);
  }
  const std::vector<std::string_view> components = split(path);
  for (std::string_view c : components) {
    if (c.empty() || c == "." || c == ".." || c.size() > kMaxComponentLength) {
      return Err{Error::kUnsafeEntry};
    }
  }
  if (components.size() > kMaxPathDepth) return Err{Error::kUnpackLimit};

  switch (entry.type) {
    case EntryType::kFile:
    case EntryType::kDirectory:
    case EntryType::kSymlink:
      break;
    case EntryType::kHardLink:
    case EntryType::kOther:
      return Err{Error::kUnsafeEntry};
  }
  if ((entry.mode & kSpecialBits) != 0) return Err{Error::kUnsafeEntry};

  // One top-level folder.
  if (top_.empty()) top_ = std::string(components.front());
  if (components.front() != top_) return Err{Error::kLayout};
  if (components.size() == 1 && entry.type != EntryType::kDirectory) {
    return Err{Error::kLayout};
  }

  if (entry.type == EntryType::kSymlink && !is_confined_target(components, entry.link_target)) {
    return Err{Error::kUnsafeEntry};
  }
  if (entry.type == EntryType::kFile) {
    if (entry.size < 0 || static_cast<std::uint64_t>(entry.size) > limits_.max_bytes - bytes_) {
      return Err{Error::kUnpackLimit};
    }
    bytes_ += static_cast<std::uint64_t>(entry.size);
  }

  // Every folder on the way is a folder (given or implied), never a link or a file; the entry
  // itself is new, or an explicit folder where only an implied one was.
  std::string prefix;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (i > 0) prefix += '/';
    prefix += components[i];
    const auto it = seen_.find(prefix);
    if (it == seen_.end()) {
      seen_.emplace(prefix, Seen::kImpliedFolder);
    } else if (it->second != Seen::kImpliedFolder && it->second != Seen::kFolder) {
      return Err{Error::kUnsafeEntry};
    }
  }
  const Seen kind = entry.type == EntryType::kDirectory ? Seen::kFolder
                    : entry.type == EntryType::kSymlink ? Seen::kSymlink
                                                        : Seen::kFile;
  const auto [it, inserted] = seen_.emplace(std::string(path), kind);
  if (!inserted) {
    if (it->second != Seen::kImpliedFolder || kind != Seen::kFolder) {
      return Err{Error::kUnsafeEntry};
    }
    it->second = Seen::kFolder;
  }
  return {};
}

Result<std::string, Error> unpack_package(const Package& package, const std::string& work_folder,
                                          const UnpackLimits& limits) {
  Fd work_fd(::open(work_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work_fd.valid()) return Err{Error::kTempFolder};
  const std::string unpacked_name(kUnpackedName);
  if (::mkdirat(work_fd.get(), unpacked_name.c_str(), 0700) != 0) return Err{Error::kTempFolder};
  const std::string unpacked = work_folder + "/" + unpacked_name;

  const auto fail = [&unpacked](Error error) -> Result<std::string, Error> {
    if (!remove_tree(unpacked)) log::debug("update: the unpacked files could not be removed");
    return Err{error};
  };
  Fd unpacked_fd(::openat(work_fd.get(), unpacked_name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!unpacked_fd.valid()) return fail(Error::kTempFolder);

  // The tar stream holds, besides the files' bytes, a header or two and padding per entry.
  const std::uint64_t max_stream = limits.max_bytes + limits.max_entries * 4096 + (1u << 20);
  if (auto gzip = check_gzip_stream(package, max_stream); !gzip) return fail(gzip.error());

  Extraction job{&package, unpacked_fd.get(), limits, std::nullopt};
  pthread_t thread{};
  if (::pthread_create(&thread, nullptr, run_extraction, &job) != 0) {
    return fail(Error::kUnpackWrite);
  }
  ::pthread_join(thread, nullptr);
  if (!job.result) return fail(Error::kUnpackWrite);
  if (!*job.result) return fail(job.result->error());
  const std::string top = **job.result;
  if (auto layout = check_layout(unpacked_fd.get(), top); !layout) {
    return fail(layout.error());
  }
  return unpacked + "/" + top;
}

}  // namespace kestrin::update
