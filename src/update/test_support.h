// Shared pieces of the updater's tests: temporary folders, the real minisign program, archives
// written with libarchive, a scripted http::Client and snapshots of folder trees.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/testing/fake_client.h"
#include "update/package.h"

extern char** environ;

namespace kestrin::update::testing {

// A folder of its own for one test, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/update-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) remove_tree(path_);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void write_text(const std::string& path, std::string_view text, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  ::chmod(path.c_str(), mode);
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `argv` (argv[0] looked up on PATH), output discarded; the exit code, or -1.
inline int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

inline std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

// A minisign key pair made by the real minisign program, without a password.
class MinisignKey {
 public:
  MinisignKey() {
    ok_ = run({"minisign", "-G", "-W", "-f", "-p", dir_ / "key.pub", "-s", dir_ / "key.sec"}) == 0;
  }
  bool ok() const { return ok_; }
  // The public key file's text, and its Base64 (the form built into the program).
  std::string public_file() const { return read_text(dir_ / "key.pub"); }
  std::string public_key() const { return base64(public_file()); }

  // The .minisig text for the file at `path`, with the trusted comment given; empty on failure.
  std::string sign_file(const std::string& path, const std::string& trusted_comment,
                        bool legacy = false) const {
    const std::string sig = dir_ / "out.minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", dir_ / "key.sec", "-m", path,
                                     "-x",       sig,  "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    ::unlink(sig.c_str());
    if (run(argv) != 0) return {};
    return read_text(sig);
  }
  // The same for bytes, as the manifest carries it (Base64 of the .minisig text).
  std::string sign(std::string_view bytes, const std::string& trusted_comment,
                   bool legacy = false) const {
    const std::string file = dir_ / "signed-data";
    write_text(file, bytes);
    return base64(sign_file(file, trusted_comment, legacy));
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

inline std::string minisign_comment(std::string_view version) {
  return "timestamp:1700000000\tfile:kestrin.tar.gz\tversion:" + std::string(version);
}

// Writes a gzip-compressed tar archive entry by entry, with libarchive.
class ArchiveBuilder {
 public:
  ArchiveBuilder() : archive_(archive_write_new()) {
    archive_write_add_filter_gzip(archive_.get());
    archive_write_set_format_pax_restricted(archive_.get());
    archive_write_open(archive_.get(), &out_, nullptr, &ArchiveBuilder::append, nullptr);
  }
  explicit ArchiveBuilder(bool gzip) : archive_(archive_write_new()) {
    if (gzip) archive_write_add_filter_gzip(archive_.get());
    archive_write_set_format_pax_restricted(archive_.get());
    archive_write_open(archive_.get(), &out_, nullptr, &ArchiveBuilder::append, nullptr);
  }

  ArchiveBuilder& folder(const std::string& path, mode_t mode = 0755) {
    return add(path, AE_IFDIR, mode, {}, nullptr, nullptr);
  }
  ArchiveBuilder& file(const std::string& path, std::string_view content, mode_t mode = 0644) {
    return add(path, AE_IFREG, mode, content, nullptr, nullptr);
  }
  ArchiveBuilder& symlink(const std::string& path, const std::string& target) {
    return add(path, AE_IFLNK, 0777, {}, target.c_str(), nullptr);
  }
  ArchiveBuilder& hardlink(const std::string& path, const std::string& target) {
    return add(path, AE_IFREG, 0644, {}, nullptr, target.c_str());
  }
  ArchiveBuilder& special(const std::string& path, unsigned type) {
    return add(path, type, 0644, {}, nullptr, nullptr);
  }
  // A file whose header declares `declared` bytes and no data is given (the writer pads it with
  // zeros, so keep it small).
  ArchiveBuilder& file_declaring(const std::string& path, std::int64_t declared) {
    Entry e(archive_entry_new());
    archive_entry_set_pathname(e.get(), path.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), declared);
    archive_write_header(archive_.get(), e.get());
    return *this;
  }

  // `data` as one gzip member, written by libarchive's raw writer.
  static std::string gzip(std::string_view data) {
    std::string out;
    std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_raw(a.get());
    archive_write_open(a.get(), &out, nullptr, &ArchiveBuilder::append, nullptr);
    Entry e(archive_entry_new());
    archive_entry_set_pathname(e.get(), "data");
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_write_header(a.get(), e.get());
    archive_write_data(a.get(), data.data(), data.size());
    archive_write_close(a.get());
    return out;
  }

  // The whole archive; the builder is finished after this.
  std::string finish() {
    archive_write_close(archive_.get());
    return out_;
  }

  // A good bundle's entries: <top>/, <top>/bin/, <top>/bin/kestrin (executable), a share file.
  static std::string bundle(const std::string& top = "kestrin-0.2.0",
                            std::string_view program = "#!/bin/sh\necho new\n") {
    ArchiveBuilder b;
    b.folder(top + "/")
        .folder(top + "/bin/")
        .file(top + "/bin/kestrin", program, 0755)
        .folder(top + "/share/")
        .file(top + "/share/readme.txt", "new bundle\n");
    return b.finish();
  }

 private:
  struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
  };
  using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

  static la_ssize_t append(archive*, void* data, const void* buffer, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  }

  ArchiveBuilder& add(const std::string& path, unsigned type, mode_t mode, std::string_view content,
                      const char* symlink_target, const char* hardlink_target) {
    Entry e(archive_entry_new());
    archive_entry_set_pathname(e.get(), path.c_str());
    archive_entry_set_filetype(e.get(), type);
    archive_entry_set_perm(e.get(), mode);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    if (symlink_target != nullptr) archive_entry_set_symlink(e.get(), symlink_target);
    if (hardlink_target != nullptr) archive_entry_set_hardlink(e.get(), hardlink_target);
    if (type == AE_IFCHR || type == AE_IFBLK) archive_entry_set_rdev(e.get(), makedev(1, 3));
    archive_entry_set_size(e.get(), type == AE_IFREG && hardlink_target == nullptr
                                        ? static_cast<la_int64_t>(content.size())
                                        : 0);
    archive_write_header(archive_.get(), e.get());
    if (!content.empty()) archive_write_data(archive_.get(), content.data(), content.size());
    return *this;
  }

  std::string out_;
  std::unique_ptr<archive, WriteDeleter> archive_;
};

// What a folder tree holds: each path's kind, permission bits and content (a file's bytes, a
// link's target). Two equal snapshots mean the tree is byte-for-byte the same.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat info {};
    ::lstat(path.c_str(), &info);
    std::string what = std::to_string(info.st_mode) + ":";
    if (S_ISREG(info.st_mode)) what += read_text(path);
    if (S_ISLNK(info.st_mode)) what += std::filesystem::read_symlink(path, error).string();
    out[path.substr(root.size())] = what;
  }
  return out;
}

// Names in `folder` that start with ".kestrin-update-" (the updater's temporary folders).
inline std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".kestrin-update-")) out.push_back(name);
  }
  return out;
}

// The shared fake client of the http module: scripted replies, a record of requests.
using http::testing::FakeClient;
using http::testing::Reply;

inline std::optional<std::string> header(const http::Request& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

}  // namespace kestrin::update::testing
