/*
 * Exercises unpack_package end to end on archives made by ArchiveBuilder or the tar program, and
 * EntryChecker on its own. The fixture's unpack() writes the archive bytes to a file, opens it as
 * a Package and unpacks it into the work folder, so a staged tree sits under work/unpacked.
 * Refusal loops check the exact error and that work/unpacked is gone, which also clears the ground
 * for the next case. A test that unpacks a good archive and then goes on to others removes
 * work/unpacked in between.
 */
#include "update/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "update/test_support.h"

namespace kestrin::update {
namespace {

using testing::ArchiveBuilder;
using testing::TempDir;

// Has no trailing slash: tests add one for a folder entry or a path prefix, and use it bare when
// comparing the staged path.
constexpr const char* kTop = "kestrin-0.2.0";

// GoogleTest builds a new fixture object for each test, so no test sees files another one left
// behind.
class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_ / "work";
    // Mode 0700 meets unpack_package's demand for a private folder. A fatal failure here keeps the
    // test body from running.
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
  }

  // Each call overwrites the same package file, so a loop can call it repeatedly; only the work
  // folder's state carries over from one call to the next.
  Result<std::string, Error> unpack(const std::string& archive, const UnpackLimits& limits = {}) {
    const std::string path = dir_ / "package.tar.gz";
    testing::write_text(path, archive);
    auto package = Package::open(path, 1ull << 30);
    EXPECT_TRUE(package);
    return unpack_package(*package, work_, limits);
  }

  // Uses lstat, not stat, so a symbolic link left behind counts as existing even when its target
  // does not.
  bool exists(const std::string& path) const {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  TempDir dir_;
  std::string work_;
};

TEST_F(UnpackTest, StagesAGoodBundle) {
  const auto staged = unpack(ArchiveBuilder::bundle(kTop));
  ASSERT_TRUE(staged) << to_string(staged.error());
  EXPECT_EQ(*staged, work_ + "/unpacked/" + kTop);
  EXPECT_EQ(testing::read_text(*staged + "/bin/kestrin"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::read_text(*staged + "/share/readme.txt"), "new bundle\n");
  struct stat program {};
  ASSERT_EQ(::stat((*staged + "/bin/kestrin").c_str(), &program), 0);
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so one of
  // those set by mistake would fail the comparison too.
  EXPECT_EQ(program.st_mode & 07777, 0755u);
  EXPECT_EQ(program.st_uid, ::geteuid()) << "owners are never restored";
}

TEST_F(UnpackTest, KeepsTheProcessWorkingFolderAndUmask) {
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  // 077 differs from the 022 used for unpacking, so a mix-up shows either way: the 0666 file would
  // end as 0600 instead of 0644, and a leaked umask would leave 022 in the process.
  const mode_t umask_before = ::umask(077);
  ArchiveBuilder b;
  b.folder(std::string(kTop) + "/")
      .folder(std::string(kTop) + "/bin/", 0777)
      .file(std::string(kTop) + "/bin/kestrin", "x", 0777)
      .file(std::string(kTop) + "/writable", "x", 0666);
  const auto staged = unpack(b.finish());
  // umask() can only be read by setting it, so this one call reads the current value and restores
  // the old one. It comes before the first assertion on the result, which could leave the test
  // early with 077 still set for later tests.
  const mode_t umask_after = ::umask(umask_before);
  ASSERT_TRUE(staged) << to_string(staged.error());

  char after[PATH_MAX];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  EXPECT_EQ(umask_after, 077u);
  // The files were written under umask 022, whatever the process's is.
  struct stat info {};
  ASSERT_EQ(::stat((*staged + "/writable").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((*staged + "/bin").c_str(), &info), 0);
  // 0777 without the bits of 022 is 0755; the umask applies to folders as it does to files.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(UnpackTest, TakesWhatTheTarProgramMakes) {
  // A bundle as a release is packed: GNU tar, gzip, an internal symbolic link, a read-only
  // folder, an explicit folder entry for everything.
  const std::string tree = dir_ / "tree";
  const std::string top = tree + "/" + kTop;
  // Parents come before their children, since mkdir makes one level at a time.
  for (const std::string& d :
       {tree, top, top + "/bin", top + "/lib", top + "/share", top + "/share/doc"}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  }
  testing::write_text(top + "/bin/kestrin", "#!/bin/sh\n", 0755);
  testing::write_text(top + "/lib/libk.so.1", "lib");
  ASSERT_EQ(::symlink("libk.so.1", (top + "/lib/libk.so").c_str()), 0);
  // From bin, one ".." reaches the top-level folder and no further, so the target stays inside.
  // The link points at another link: bin/libk leads to lib/libk.so, then to lib/libk.so.1, and
  // reading it below follows both.
  ASSERT_EQ(::symlink("../lib/libk.so", (top + "/bin/libk").c_str()), 0);
  testing::write_text(top + "/share/doc/readme", "doc");
  // Done after readme is written, because without write permission on the folder an ordinary user
  // could not create a file in it any more.
  ASSERT_EQ(::chmod((top + "/share/doc").c_str(), 0555), 0);
  const std::string archive = dir_ / "made-by-tar.tar.gz";
  // With -C the entry names start at the top-level folder rather than at the temporary path, which
  // gives the archive the single top-level folder the layout needs.
  ASSERT_EQ(testing::run({"tar", "-czf", archive, "-C", tree, kTop}), 0);

  const auto staged = unpack(testing::read_text(archive));
  ASSERT_TRUE(staged) << to_string(staged.error());
  EXPECT_EQ(testing::read_text(*staged + "/bin/libk"), "lib");
  EXPECT_EQ(testing::read_text(*staged + "/share/doc/readme"), "doc");
}

// One archive that must be refused with exactly `error`; `name` labels a failure.
// RefusesHostileEntries calls `add` on a builder that already holds a good start, while
// RequiresTheProgram passes an empty one, so there `add` supplies all the entries. An empty
// must_not_exist skips that check.
struct Case {
  std::string name;
  std::function<void(ArchiveBuilder&)> add;  // entries after a good top folder and program
  Error error;
  std::string must_not_exist = {};  // relative to the test's folder
};

TEST_F(UnpackTest, RefusesHostileEntries) {
  const std::string t = std::string(kTop) + "/";
  // An absolute path inside the test's own folder, so that a wrongly accepted entry would write
  // there and not elsewhere on the system.
  const std::string abs_target = dir_ / "absolute-evil";
  // Some cases need a valid first step. The link bin/root to ".." is allowed, as it names the
  // top-level folder, but "root/../.." through it would lead from there to unpacked and then to
  // work. Likewise d/f makes d a folder without an entry of its own, so the later link d clashes
  // with it. The overlong name has 256 characters, one more than kMaxComponentLength.
  const Case cases[] = {
      {"dot-dot entry", [&](auto& b) { b.file(t + "../evil", "x"); }, Error::kUnsafeEntry,
       "work/unpacked/evil"},
      {"dot-dot deep", [&](auto& b) { b.file(t + "bin/../../../evil", "x"); }, Error::kUnsafeEntry,
       "evil"},
      {"dot-dot top", [&](auto& b) { b.file("../evil", "x"); }, Error::kUnsafeEntry, "work/evil"},
      {"absolute path", [&](auto& b) { b.file(abs_target, "x"); }, Error::kUnsafeEntry,
       "absolute-evil"},
      {"dot component", [&](auto& b) { b.file(t + "./x", "x"); }, Error::kUnsafeEntry},
      {"empty component", [&](auto& b) { b.file(t + "a//x", "x"); }, Error::kUnsafeEntry},
      {"control character", [&](auto& b) { b.file(t + "a\nb", "x"); }, Error::kUnsafeEntry},
      {"absolute symlink", [&](auto& b) { b.symlink(t + "etc", "/etc"); }, Error::kUnsafeEntry},
      {"symlink climbing out", [&](auto& b) { b.symlink(t + "up", "../outside"); },
       Error::kUnsafeEntry},
      {"symlink climbing out deep", [&](auto& b) { b.symlink(t + "bin/up", "../../x"); },
       Error::kUnsafeEntry},
      {"symlink with dot-dot after a name",
       [&](auto& b) { b.symlink(t + "bin/l", "../lib/../../x"); }, Error::kUnsafeEntry},
      {"symlink through another link",
       [&](auto& b) { b.symlink(t + "bin/root", "..").symlink(t + "bin/escape", "root/../.."); },
       Error::kUnsafeEntry},
      {"symlink then a file through it",
       [&](auto& b) { b.symlink(t + "share", "bin").file(t + "share/evil", "x"); },
       Error::kUnsafeEntry, std::string("work/unpacked/") + kTop + "/bin/evil"},
      {"symlink then a folder through it",
       [&](auto& b) { b.symlink(t + "share", "bin").folder(t + "share/d/"); }, Error::kUnsafeEntry},
      {"folder replaced by a symlink",
       [&](auto& b) { b.file(t + "d/f", "x").symlink(t + "d", "bin"); }, Error::kUnsafeEntry},
      {"file given twice", [&](auto& b) { b.file(t + "bin/kestrin", "evil", 0755); },
       Error::kUnsafeEntry},
      {"file below a file", [&](auto& b) { b.file(t + "bin/kestrin/x", "x"); },
       Error::kUnsafeEntry},
      {"hard link", [&](auto& b) { b.hardlink(t + "bin/again", t + "bin/kestrin"); },
       Error::kUnsafeEntry},
      {"hard link outside", [&](auto& b) { b.hardlink(t + "passwd", "/etc/passwd"); },
       Error::kUnsafeEntry},
      {"character device", [&](auto& b) { b.special(t + "null", AE_IFCHR); }, Error::kUnsafeEntry},
      {"block device", [&](auto& b) { b.special(t + "disk", AE_IFBLK); }, Error::kUnsafeEntry},
      {"fifo", [&](auto& b) { b.special(t + "fifo", AE_IFIFO); }, Error::kUnsafeEntry},
      {"setuid file", [&](auto& b) { b.file(t + "bin/su", "x", 04755); }, Error::kUnsafeEntry},
      {"setgid file", [&](auto& b) { b.file(t + "bin/sg", "x", 02755); }, Error::kUnsafeEntry},
      {"setgid folder", [&](auto& b) { b.folder(t + "shared/", 02775); }, Error::kUnsafeEntry},
      {"sticky folder", [&](auto& b) { b.folder(t + "tmp/", 01777); }, Error::kUnsafeEntry},
      {"second top-level folder", [&](auto& b) { b.folder("other/").file("other/x", "x"); },
       Error::kLayout, "work/unpacked/other"},
      {"top-level file", [&](auto& b) { b.file("README", "x"); }, Error::kLayout},
      {"too deep",
       [&](auto& b) {
         // The top-level folder, 32 times "d" and "f" make 34 components against a limit of 32. At
         // 79 characters the path is far below kMaxPathLength, so the depth alone causes the
         // refusal.
         std::string deep = t;
         for (std::size_t i = 0; i < kMaxPathDepth; ++i) deep += "d/";
         b.file(deep + "f", "x");
       },
       Error::kUnpackLimit},
      {"overlong name", [&](auto& b) { b.file(t + std::string(256, 'n'), "x"); },
       Error::kUnsafeEntry},
  };
  for (const Case& c : cases) {
    ArchiveBuilder b;
    // A read-only folder first, so that the clean-up must cope with one.
    b.folder(t).folder(t + "bin/").file(t + "bin/kestrin", "#!/bin/sh\n", 0755);
    // Deleting f needs write permission on ro, which 0555 withholds from an ordinary user.
    b.folder(t + "ro/", 0555).file(t + "ro/f", "x");
    c.add(b);
    const auto staged = unpack(b.finish());
    // Fatal, because error() has a meaning only on a refusal, and because an accepted archive
    // would leave its tree in the way of the following cases.
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(staged.error(), c.error) << c.name << ": " << to_string(staged.error());
    EXPECT_FALSE(exists(work_ + "/unpacked")) << c.name << ": the unpacked files stayed";
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(exists(dir_ / c.must_not_exist)) << c.name << ": " << c.must_not_exist;
    }
  }
  EXPECT_FALSE(exists(abs_target));
}

// Every entry here passes the per-entry rules, so kLayout has to come from the check of the
// finished tree. With no entries there is not even a top-level folder to find.
TEST_F(UnpackTest, RequiresTheProgram) {
  const std::string t = std::string(kTop) + "/";
  const Case cases[] = {
      {"no program", [&](auto& b) { b.folder(t).folder(t + "bin/"); }, Error::kLayout},
      {"no bin", [&](auto& b) { b.folder(t).file(t + "kestrin", "x", 0755); }, Error::kLayout},
      {"program not executable",
       [&](auto& b) { b.folder(t).folder(t + "bin/").file(t + "bin/kestrin", "x", 0644); },
       Error::kLayout},
      {"program a folder",
       [&](auto& b) { b.folder(t).folder(t + "bin/").folder(t + "bin/kestrin/"); }, Error::kLayout},
      {"program a symlink",
       [&](auto& b) {
         // The link's target is an executable regular file, so a check that followed links would
         // accept this bundle.
         b.folder(t)
             .folder(t + "bin/")
             .file(t + "bin/real", "x", 0755)
             .symlink(t + "bin/kestrin", "real");
       },
       Error::kLayout},
      {"bin a symlink",
       [&](auto& b) {
         // Here the last component is a good program and only the folder on the way to it is a
         // link. Looking up bin/kestrin would succeed, so each step of the path has to be
         // examined.
         b.folder(t)
             .folder(t + "libexec/")
             .file(t + "libexec/kestrin", "x", 0755)
             .symlink(t + "bin", "libexec");
       },
       Error::kLayout},
      {"no entries", [&](auto&) {}, Error::kLayout},
  };
  for (const Case& c : cases) {
    ArchiveBuilder b;
    c.add(b);
    const auto staged = unpack(b.finish());
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(staged.error(), c.error) << c.name << ": " << to_string(staged.error());
    EXPECT_FALSE(exists(work_ + "/unpacked")) << c.name;
  }
}

TEST_F(UnpackTest, RefusesWhatIsNotAGzipTarArchive) {
  // Content that does not compress, so that a cut in the middle falls inside an entry's data.
  std::string noise;
  // A linear congruential generator: the same bytes on every run, with unsigned arithmetic
  // wrapping modulo 2^32. The top byte is taken because the low bits of such a generator repeat
  // after short periods. The first step gives 1015568748, whose top byte is 60.
  for (std::uint32_t i = 0, x = 1; i < 200'000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  const std::string good = ArchiveBuilder::bundle(kTop, noise);
  // Shows that the undamaged archive is accepted, so the refusals below come from what each case
  // changes. Its tree must go before the loop, which expects none to exist.
  ASSERT_TRUE(unpack(good));
  ASSERT_TRUE(remove_tree(work_ + "/unpacked"));
  // The entries form a valid bundle, so only the missing gzip layer can be at fault.
  ArchiveBuilder plain(/*gzip=*/false);
  plain.folder(std::string(kTop) + "/").file(std::string(kTop) + "/bin/kestrin", "x", 0755);
  // gzip itself allows several members in a row, and many tools read them as one stream; here a
  // second member is refused just like a stray byte.
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"text", "#!/bin/sh\nrm -rf /\n"},
      {"plain tar", plain.finish()},
      {"garbage after the gzip member", good + "x"},
      {"a second gzip member", good + good},
      {"truncated gzip", good.substr(0, good.size() / 2)},
      {"damaged gzip",
       [&] {
         // XOR with a non-zero value changes the byte whatever it was, and the length stays as it
         // was.
         std::string d = good;
         d[d.size() / 2] ^= 0x55;  // inside a stored block: only the CRC-32 shows it
         return d;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    const auto staged = unpack(bytes);
    ASSERT_FALSE(staged) << name;
    EXPECT_EQ(staged.error(), Error::kArchive) << name << ": " << to_string(staged.error());
    EXPECT_FALSE(exists(work_ + "/unpacked")) << name;
  }
}

TEST_F(UnpackTest, StopsAtItsLimits) {
  const std::string t = std::string(kTop) + "/";
  ArchiveBuilder many;
  many.folder(t)
      .folder(t + "bin/")
      .file(t + "bin/kestrin", "x", 0755)
      .file(t + "a", "")
      .file(t + "b", "");
  // The limits are {max_bytes, max_entries}. The archive has five entries against four allowed,
  // while its single byte of content is far below 1 MiB, so the count is what stops it.
  EXPECT_EQ(unpack(many.finish(), {1 << 20, 4}).error(), Error::kUnpackLimit);

  ArchiveBuilder big;
  big.folder(t).folder(t + "bin/").file(t + "bin/kestrin", "0123456789", 0755).file(t + "f", "x");
  // The program's 10 bytes just reach the limit; the one byte of f makes 11. Four entries are well
  // within 100.
  EXPECT_EQ(unpack(big.finish(), {10, 100}).error(), Error::kUnpackLimit);
  EXPECT_FALSE(exists(work_ + "/unpacked"));

  // A header that claims more than the limit is refused on its header.
  ArchiveBuilder claims;
  claims.folder(t).file_declaring(t + "huge", 1 << 20);
  // The header declares 1,048,576 bytes against 1,000 allowed.
  EXPECT_EQ(unpack(claims.finish(), {1000, 100}).error(), Error::kUnpackLimit);
}

TEST_F(UnpackTest, StopsInflatingAtTheStreamLimit) {
  const std::string t = std::string(kTop) + "/";
  ArchiveBuilder plain(/*gzip=*/false);
  plain.folder(t).folder(t + "bin/").file(t + "bin/kestrin", "x", 0755);
  const std::string tar = plain.finish();
  // The same limits accept the archive without the padding. Its three 512-byte headers alone
  // exceed the 1,000 bytes allowed for file contents, so the bound on the inflated stream must
  // leave room for tar's own overhead.
  ASSERT_TRUE(unpack(ArchiveBuilder::gzip(tar), {1000, 10}));
  ASSERT_TRUE(remove_tree(work_ + "/unpacked"));

  // After the archive's end, inside the same gzip member, 64 MiB of zeros (in a few dozen KiB):
  // the tar reader would never look at them; the gzip pass stops at its limit.
  const std::string bomb = ArchiveBuilder::gzip(tar + std::string(64u << 20, '\0'));
  // Makes sure the package itself is small, so the refusal below is about its inflated size.
  ASSERT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(unpack(bomb, {1000, 10}).error(), Error::kUnpackLimit);
  EXPECT_FALSE(exists(work_ + "/unpacked"));
}

TEST(EntryChecker, ConfinesSymlinkTargets) {
  struct LinkCase {
    const char* path;
    const char* target;
    bool ok;
  };
  // The number of leading ".." allowed is the path's component count less two: k/a/b/c may climb
  // twice, to k, and k/l not at all. "b/.." is refused although it reads as harmless, since b
  // might itself be a link and ".." would then start from wherever it points.
  const LinkCase cases[] = {
      {"k/lib/libk.so", "libk.so.1", true},
      {"k/lib/libk.so", "../share/x", true},
      {"k/a/b/c", "../../x/y", true},
      {"k/a/b/c", "../..", true},  // the top folder itself
      {"k/l", "bin/kestrin", true},
      {"k/l", "..", false},
      {"k/a/b/c", "../../../x", false},
      {"k/a/l", "../b/../../x", false},
      {"k/a/l", "b/..", false},
      {"k/a/l", "./b", false},
      {"k/a/l", "b//c", false},
      {"k/a/l", "b/", false},
      {"k/a/l", "", false},
      {"k/a/l", "/k/a/b", false},
      {"k/a/l", "b\nc", false},
  };
  for (const LinkCase& c : cases) {
    // A new checker for each case, because paths such as k/a/l recur and a repeated path is
    // refused whatever its target.
    EntryChecker checker(UnpackLimits{});
    ASSERT_TRUE(checker.check({"k/", EntryType::kDirectory, 0755, 0, ""}));
    const auto result = checker.check({c.path, EntryType::kSymlink, 0777, 0, c.target});
    EXPECT_EQ(result.has_value(), c.ok) << c.path << " -> " << c.target;
    if (!c.ok && !result) {
      EXPECT_EQ(result.error(), Error::kUnsafeEntry);
    }
  }
}

TEST(EntryChecker, AllowsATrailingSlashOnFoldersOnly) {
  EntryChecker checker(UnpackLimits{});
  EXPECT_TRUE(checker.check({"k/", EntryType::kDirectory, 0755, 0, ""}));
  // This and the next two entries use different names, so none can be refused as a repeat of
  // another.
  EXPECT_EQ(checker.check({"k/f/", EntryType::kFile, 0644, 0, ""}).error(), Error::kUnsafeEntry);
  EXPECT_EQ(checker.check({"k/l/", EntryType::kSymlink, 0777, 0, "f"}).error(),
            Error::kUnsafeEntry);
  // One trailing slash belongs to a folder's name; the second leaves an empty component behind it.
  EXPECT_EQ(checker.check({"k/d//", EntryType::kDirectory, 0755, 0, ""}).error(),
            Error::kUnsafeEntry);
}

// The file comes first and implies the folders k and k/bin. Each may then be given once
// explicitly, with or without the trailing slash; a second explicit k/bin/ is a repeat and is
// refused.
TEST(EntryChecker, AcceptsAFolderEntryAfterItsContent) {
  EntryChecker checker(UnpackLimits{});
  EXPECT_TRUE(checker.check({"k/bin/kestrin", EntryType::kFile, 0755, 1, ""}));
  EXPECT_TRUE(checker.check({"k/bin/", EntryType::kDirectory, 0755, 0, ""}));
  EXPECT_TRUE(checker.check({"k", EntryType::kDirectory, 0755, 0, ""}));
  EXPECT_EQ(checker.check({"k/bin/", EntryType::kDirectory, 0755, 0, ""}).error(),
            Error::kUnsafeEntry);
  // Taken from the first entry, k/bin/kestrin, before any entry for k itself.
  EXPECT_EQ(checker.top(), "k");
}

}  // namespace
}  // namespace kestrin::update
