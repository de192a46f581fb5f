/*
 * Runs download() against a fake client and real temporary folders, with packages signed by a key
 * made for the suite. The fixture prepares a matching package, signature and settings; a test then
 * spoils one of them and checks both the error and that no folder stays behind. Further tests
 * cover the file handling beneath it: which paths Package::open accepts, how reads behave when the
 * file changes size, and how remove_tree treats links and locked folders.
 */
#include "update/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "update/test_support.h"

namespace kestrin::update {
namespace {

using testing::FakeClient;
using testing::leftovers;
using testing::MinisignKey;
using testing::Reply;
using testing::TempDir;

class DownloadTest : public ::testing::Test {
 protected:
  // One key serves the whole suite, so the tests share it through the static pointer and must not
  // change it.
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    ASSERT_TRUE(key_->ok()) << "the minisign program is needed (Debian package minisign)";
  }
  static void TearDownTestSuite() { delete key_; }

  // The package is 100,000 bytes of a repeating pattern. Because the loop appends, calling SetUp
  // again within a test makes the package longer and signs it anew, so package and signature still
  // match. It also replaces update_ and settings_, undoing whatever the test had spoiled there.
  void SetUp() override {
    for (int i = 0; i < 100'000; ++i) package_ += static_cast<char>(i * 31 % 256);
    update_ = Update{"0.2.0", "https://dl.kestrin.test/kestrin-0.2.0.tar.gz",
                     key_->sign(package_, testing::minisign_comment("0.2.0"))};
    settings_ = DownloadSettings{"Kestrin/0.1.3 (linux-x86_64)", key_->public_key(), dir_.path()};
  }

  // The requests are copied out because the client is gone when this returns. They are overwritten
  // on each call, so an empty list means that this call sent nothing.
  Result<Downloaded, Error> fetch(Reply reply) {
    FakeClient client(std::move(reply));
    auto result = download(client, update_, settings_);
    requests_ = client.requests();
    return result;
  }

  // The result is still alive when the folder is inspected, so the failing download must have
  // removed its folder itself.
  void expect_failure(Reply reply, Error error) {
    const auto result = fetch(std::move(reply));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error) << to_string(result.error());
    EXPECT_TRUE(leftovers(dir_.path()).empty()) << "a temporary folder was left";
  }

  static inline MinisignKey* key_ = nullptr;
  TempDir dir_;
  std::string package_;
  Update update_;
  DownloadSettings settings_;
  std::vector<http::Request> requests_;
};

TEST_F(DownloadTest, StreamsTheVerifiedPackageIntoAPrivateFolder) {
  Reply reply(200, package_);
  // 777 does not divide 100,000 evenly (128 times 777 is 99,456), so delivery in pieces of that
  // size ends with a shorter one.
  reply.piece = 777;
  {
    auto downloaded = fetch(reply);
    ASSERT_TRUE(downloaded) << to_string(downloaded.error());
    EXPECT_EQ(downloaded->version, "0.2.0");
    EXPECT_EQ(downloaded->package.size(), package_.size());
    EXPECT_EQ(downloaded->path, downloaded->folder.path() + "/package.tar.gz");
    EXPECT_EQ(testing::read_text(downloaded->path), package_);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(downloaded->folder.path().rfind(dir_.path() + "/.kestrin-update-", 0), 0u);

    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat(downloaded->folder.path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(downloaded->path.c_str(), &file), 0);
    // The mask 07777 keeps the set-id and sticky bits, so a stray special bit would fail the
    // comparison too.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
  }
  EXPECT_TRUE(leftovers(dir_.path()).empty()) << "the folder goes with the download";

  ASSERT_EQ(requests_.size(), 1u);
  const http::Request& r = requests_.front();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, update_.url);
  EXPECT_EQ(testing::header(r, "Accept"), "application/octet-stream");
  EXPECT_EQ(testing::header(r, "User-Agent"), "Kestrin/0.1.3 (linux-x86_64)");
  EXPECT_TRUE(r.body_sink) << "the body is streamed, not kept in memory";
}

TEST_F(DownloadTest, RefusesFailedTransfers) {
  expect_failure({404, "not here"}, Error::kDownloadStatus);
  // The body is the correctly signed package, which shows that the status alone is enough to
  // refuse it.
  expect_failure({500, package_}, Error::kDownloadStatus);
  expect_failure({302, ""}, Error::kDownloadStatus);
  // The connection ends halfway: whatever arrived goes.
  expect_failure(Reply::failing(http::Error::kTransport, package_, 50'000),
                 Error::kDownloadRequest);
  expect_failure(Reply::failing(http::Error::kTimeout, package_, 10), Error::kDownloadRequest);
  expect_failure(Reply::failing(http::Error::kConnect), Error::kDownloadRequest);
  // The client's own body limit.
  expect_failure(Reply::failing(http::Error::kTooLarge, package_, 20'000),
                 Error::kDownloadTooLarge);
}

// The limit is inclusive: 99,999 refuses the 100,000-byte package and exactly 100,000 accepts it.
TEST_F(DownloadTest, StopsAnOverlongBodyAtTheLimit) {
  settings_.max_bytes = package_.size() - 1;
  expect_failure({200, package_}, Error::kDownloadTooLarge);
  settings_.max_bytes = package_.size();
  EXPECT_TRUE(fetch({200, package_}));
}

TEST_F(DownloadTest, RefusesWhatTheSignatureDoesNotCover) {
  std::string other = package_;
  // Flipping a single bit keeps the length, so only the signature check can notice the change.
  other[5000] ^= 1;
  expect_failure({200, other}, Error::kBadSignature);
  expect_failure({200, package_.substr(0, package_.size() - 1)}, Error::kBadSignature);
  expect_failure({200, ""}, Error::kBadSignature);

  update_.version = "0.2.1";  // the manifest offers another version than was signed
  expect_failure({200, package_}, Error::kVersionMismatch);
}

// A malformed key or signature must fail with no request sent. The last case differs: both texts
// parse, and the mismatch appears only when verify_package compares them after the transfer, so
// nothing is asserted about requests there.
TEST_F(DownloadTest, ReadsKeyAndSignatureBeforeFetching) {
  settings_.public_key = "garbage";
  expect_failure({200, package_}, Error::kPublicKey);
  EXPECT_TRUE(requests_.empty());

  SetUp();
  update_.signature = testing::base64("untrusted comment: x\n");
  expect_failure({200, package_}, Error::kSignatureFormat);
  EXPECT_TRUE(requests_.empty());

  SetUp();
  MinisignKey other;
  ASSERT_TRUE(other.ok());
  settings_.public_key = other.public_key();
  expect_failure({200, package_}, Error::kKeyMismatch);
}

// The folder is created before the request, so an unusable parent costs no network traffic.
TEST_F(DownloadTest, NeedsAFolderToWriteTo) {
  settings_.work_parent = dir_ / "missing";
  expect_failure({200, package_}, Error::kTempFolder);
  EXPECT_TRUE(requests_.empty());
}

// The size limit is inclusive, so ten bytes pass with a limit of 10 and fail with 9. Links, pipes
// and folders are refused whatever the limit.
TEST(PackageOpen, TakesOnlyARegularFile) {
  TempDir dir;
  testing::write_text(dir / "file", "0123456789");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const auto file = Package::open(dir / "file", 10);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  EXPECT_EQ(Package::open(dir / "file", 9).error(), Error::kDownloadTooLarge);
  EXPECT_EQ(Package::open(dir / "link", 100).error(), Error::kPackageIo);
  EXPECT_EQ(Package::open(dir / "fifo", 100).error(), Error::kPackageIo);  // and it did not wait
  EXPECT_EQ(Package::open(dir.path(), 100).error(), Error::kPackageIo);
  EXPECT_EQ(Package::open(dir / "missing", 100).error(), Error::kPackageIo);
}

// The size seen at opening stays fixed. Later growth is invisible, so a read at offset 10 yields 0
// bytes, while shrinking to 4 bytes turns the read into an error rather than a short result.
TEST(PackageRead, StopsAtTheSizeItWasOpenedWith) {
  TempDir dir;
  testing::write_text(dir / "file", "0123456789");
  const auto package = Package::open(dir / "file", 100);
  ASSERT_TRUE(package);
  testing::write_text(dir / "file", "0123456789 and more");  // grows after opening
  std::array<std::uint8_t, 64> buffer{};
  auto n = package->read_at(0, buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10u);
  EXPECT_EQ(*package->read_at(10, buffer), 0u);
  ASSERT_EQ(::truncate((dir / "file").c_str(), 4), 0);  // shrinks after opening
  EXPECT_EQ(package->read_at(0, buffer).error(), Error::kPackageIo);
}

// The tree holds a link to an outside folder within a read-only folder, beside a folder of mode 0.
// Removal therefore has to regain permissions on the way down and must delete the link itself,
// leaving the outside file intact.
TEST(RemoveTree, RemovesReadOnlyFoldersAndNeverFollowsLinks) {
  TempDir outside;
  testing::write_text(outside / "keep", "keep");
  TempDir dir;
  const std::string tree = dir / "tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((tree + "/ro").c_str(), 0700), 0);
  testing::write_text(tree + "/ro/file", "x");
  ASSERT_EQ(::symlink(outside.path().c_str(), (tree + "/ro/out").c_str()), 0);
  ASSERT_EQ(::mkdir((tree + "/ro/none").c_str(), 0700), 0);
  testing::write_text(tree + "/ro/none/file", "x");
  ASSERT_EQ(::chmod((tree + "/ro/none").c_str(), 0), 0);  // not even readable by its owner
  ASSERT_EQ(::chmod((tree + "/ro").c_str(), 0500), 0);
  EXPECT_TRUE(remove_tree(tree));
  EXPECT_NE(::access(tree.c_str(), F_OK), 0);
  EXPECT_EQ(testing::read_text(outside / "keep"), "keep");
  // A tree that does not exist counts as removed, whereas the root folder and relative paths are
  // refused.
  EXPECT_TRUE(remove_tree(dir / "missing"));
  EXPECT_FALSE(remove_tree("/"));
  EXPECT_FALSE(remove_tree("relative"));
}

}  // namespace
}  // namespace kestrin::update
