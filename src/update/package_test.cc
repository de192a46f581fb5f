// Opening the files the updater is given (the package, and in the privileged step the package
// and the signature named by the user): only a regular file is ever opened for reading.
#include "update/package.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "update/test_support.h"

namespace kestrin::update {
namespace {

using testing::TempDir;

// Whether anything opened `path` for reading or writing since the watch was set (an O_PATH
// descriptor reads nothing and is not reported).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(::inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN | IN_DONT_FOLLOW)) {}
  bool valid() const { return fd_.valid() && watch_ >= 0; }
  bool opened() const {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_.get(), buffer, sizeof buffer) > 0;
  }

 private:
  Fd fd_;
  int watch_;
};

TEST(OpenRegularFile, OpensOnlyARegularFileAndNeverBlocks) {
  TempDir dir;
  const std::string regular = dir / "package.tar.gz";
  testing::write_text(regular, "package bytes");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string socket_path = dir / "socket";
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {"regular file", regular, true},     {"FIFO without a writer", fifo, false},
      {"folder", folder, false},           {"socket", socket_path, false},
      {"device", "/dev/null", false},      {"symbolic link to a regular file", link, false},
      {"missing", dir / "missing", false},
  };
  for (const Case& c : cases) {
    OpenWatch watch(c.path);
    // Runs apart, so that an open that blocks fails the case instead of hanging the test.
    auto opened = std::async(std::launch::async, [&] { return open_regular_file(c.path); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the open blocked";
      Fd writer(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // lets it go
      opened.wait();
      continue;
    }
    const Result<Fd, Error> fd = opened.get();
    EXPECT_EQ(fd.has_value(), c.opens) << c.name;
    if (!fd) {
      EXPECT_EQ(fd.error(), Error::kPackageIo) << c.name;
      if (watch.valid()) {
        EXPECT_FALSE(watch.opened()) << c.name << " was opened";
      }
      continue;
    }
    char buffer[32] = {};
    EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 13) << c.name;
    EXPECT_EQ(std::string(buffer), "package bytes");
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(watch.valid() && watch.opened()) << "the watch sees an open for reading";
  }
  // The FIFO in particular: no reader ever came, so a writer still finds none.
  Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_FALSE(writer.valid());
  EXPECT_EQ(errno, ENXIO);
}

TEST(OpenRegularFile, PackageOpenKeepsTheSizeLimit) {
  TempDir dir;
  const std::string regular = dir / "package.tar.gz";
  testing::write_text(regular, std::string(100, 'x'));
  ASSERT_TRUE(Package::open(regular, 100));
  EXPECT_EQ(Package::open(regular, 99).error(), Error::kDownloadTooLarge);
  EXPECT_EQ(Package::open(dir.path(), 100).error(), Error::kPackageIo);
}

}  // namespace
}  // namespace kestrin::update
