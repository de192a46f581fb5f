/*
 * Checks the installation step from its path and argument helpers up to whole installs, against
 * real folders and links in temporary directories. In the larger tests a built archive is signed
 * with a test key, passed through download() from a canned answer, and handed to install() or
 * privileged_swap(); the installed bundle is then compared with a snapshot taken beforehand.
 * InstallTest supplies the bundle, key and snapshot, PrivilegedSwapTest calls the privileged step
 * in-process, and SwapProgramTest runs the built helper as a child process. The key is shared
 * within a suite, while folders are made anew for each test. Cases that need files of another
 * owner run under root alone, and one permission test stops early there.
 */
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "update/test_support.h"

namespace kestrin::update {
namespace {

using testing::ArchiveBuilder;
using testing::FakeClient;
using testing::leftovers;
using testing::MinisignKey;
using testing::snapshot;
using testing::TempDir;

TEST(BundleOf, FindsTheBundleOfAProgramOutsideUsr) {
  struct Case {
    const char* exe;
    std::optional<std::string> bundle;
  };
  // The /usr rule compares whole path components, so /usrx passes while /usr/local is refused.
  // Paths with "..", "." or an empty component are refused rather than normalised:
  // /opt/../usr/bin/kestrin would otherwise hide a place under /usr. The " (deleted)" ending is
  // what Linux appends to the link's text once the running file has been unlinked.
  const Case cases[] = {
      {"/opt/kestrin/bin/kestrin", "/opt/kestrin"},
      {"/home/ann/.local/kestrin/bin/kestrin", "/home/ann/.local/kestrin"},
      {"/a/bin/kestrin", "/a"},
      {"/usrx/bin/kestrin", "/usrx"},
      {"/usr/bin/kestrin", std::nullopt},
      {"/usr/local/kestrin/bin/kestrin", std::nullopt},
      {"/usr/lib/kestrin/bin/kestrin", std::nullopt},
      {"/bin/kestrin", std::nullopt},  // the bundle would be "/"
      {"/opt/kestrin/kestrin", std::nullopt},
      {"/opt/kestrin/bin/kestrin-beta", std::nullopt},
      {"/opt/kestrin/sbin/kestrin", std::nullopt},
      {"/opt/kestrin/bin/kestrin/", std::nullopt},
      {"opt/kestrin/bin/kestrin", std::nullopt},
      {"/opt//kestrin/bin/kestrin", std::nullopt},
      {"/opt/./kestrin/bin/kestrin", std::nullopt},
      {"/opt/../usr/bin/kestrin", std::nullopt},
      {"/opt/kestrin/bin/kestrin (deleted)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bundle_of(c.exe), c.bundle) << c.exe;
  // The file name must equal the program asked for, so one bundle is found under either name, but
  // a helper path does not pass as the main program's, nor the reverse.
  EXPECT_EQ(bundle_of("/opt/kestrin/bin/kestrin-update-swap", kSwapProgramName), "/opt/kestrin");
  EXPECT_EQ(bundle_of("/opt/kestrin/bin/kestrin", kSwapProgramName), std::nullopt);
}

TEST(RunningExecutable, IsTheRealPathOfThisProgram) {
  // The expectations below rely on the test binary not lying at <folder>/bin/kestrin; a build
  // layout of that shape outside /usr would make it count as a bundle.
  const auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, std::filesystem::canonical("/proc/self/exe").string());
  // A test binary in a build folder is not a bundle.
  EXPECT_FALSE(bundle_of(*exe));
  EXPECT_EQ(plan_install().error(), Error::kNotABundle);
}

TEST(MakePlan, SwapsBesideTheBundleOrThroughTheHelper) {
  // make_plan is pure, so these folders need not exist. The temporary folder is ignored for a
  // direct swap: the work folder has to share the bundle's file system, because a rename cannot
  // cross from one to another, and the bundle's parent is the natural place for that.
  const InstallPlan direct = make_plan("/home/ann/apps/kestrin", true, "/var/tmp");
  EXPECT_FALSE(direct.privileged);
  EXPECT_EQ(direct.work_parent, "/home/ann/apps");
  const InstallPlan privileged = make_plan("/opt/kestrin", false, "/var/tmp");
  EXPECT_TRUE(privileged.privileged);
  EXPECT_EQ(privileged.work_parent, "/var/tmp");
  EXPECT_EQ(privileged.pkexec, "/usr/bin/pkexec");
  // The helper's path is derived from the bundle, so a plan for /opt/kestrin cannot name the
  // helper of another copy.
  EXPECT_EQ(privileged.helper, "/opt/kestrin/bin/kestrin-update-swap");
}

TEST(UserCanSwap, NeedsBothFolders) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
  EXPECT_TRUE(user_can_swap(dir / "b"));
  EXPECT_FALSE(user_can_swap(dir / "missing"));
  EXPECT_FALSE(user_can_swap("relative/b"));
  // Root passes the permission checks whatever the mode bits say, so the refusals below would not
  // happen. The three expectations above hold for root too and have already run.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  // One folder at a time loses its write bits. Here it is the parent, whose entries a rename
  // changes.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_FALSE(user_can_swap(dir / "b"));
  // The parent gets its write bit back first, so the next refusal can come from the bundle alone.
  // The bundle itself needs to be writable because moving a folder to another parent changes its
  // ".." entry.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "b").c_str(), 0555), 0);
  EXPECT_FALSE(user_can_swap(dir / "b"));
  ASSERT_EQ(::chmod((dir / "b").c_str(), 0755), 0);
}

TEST(PrivilegedSwapArgv, IsAPlainArgumentList) {
  const auto argv = privileged_swap_argv("/usr/bin/pkexec", "/opt/k/bin/kestrin-update-swap",
                                         "/var/tmp/.kestrin-update-x/package.tar.gz",
                                         "/var/tmp/.kestrin-update-x/signature.b64", "0.2.0");
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (std::vector<std::string>{"/usr/bin/pkexec", "/opt/k/bin/kestrin-update-swap",
                                             "/var/tmp/.kestrin-update-x/package.tar.gz",
                                             "/var/tmp/.kestrin-update-x/signature.b64", "0.2.0"}));
  // A version may hold what a shell would act on: it is one argument, as is.
  EXPECT_EQ((*privileged_swap_argv("/p", "/h", "/k", "/s", "1.0.0;$(x)"))[4], "1.0.0;$(x)");

  // The explicit length keeps the NUL inside the string. Built from the literal alone, it would
  // end at the NUL and become "a", which has nothing in it to refuse.
  const std::string nul("a\0b", 3);
  // Each row spoils one argument of an otherwise good list: a relative path, a path with "..", an
  // empty signature path or version, a line break, or a NUL. A row that is accepted therefore
  // points at the one check that was lost.
  const std::vector<std::array<std::string, 5>> refused = {
      {"pkexec", "/h", "/k", "/s", "1.0.0"}, {"/p", "h", "/k", "/s", "1.0.0"},
      {"/p", "/h", "k", "/s", "1.0.0"},      {"/p", "/h/../x", "/k", "/s", "1.0.0"},
      {"/p", "/h", "/k", "", "1.0.0"},       {"/p", "/h", "/k", "s", "1.0.0"},
      {"/p", "/h", "/k", "/s", ""},          {"/p", "/h", "/k", "/s\n-x", "1.0.0"},
      {"/p", "/h", "/k", "/s", nul},
  };
  for (const auto& a : refused) {
    EXPECT_EQ(privileged_swap_argv(a[0], a[1], a[2], a[3], a[4]).error(), Error::kPrivilegedStep)
        << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << " " << a[4];
  }
}

TEST(SwapExitCodes, RoundTrip) {
  // Walks the error numbers from 0 to kLastError, so an error added to the enum is covered as long
  // as kLastError moves with it.
  for (int e = 0; e <= static_cast<int>(kLastError); ++e) {
    const auto error = static_cast<Error>(e);
    EXPECT_EQ(swap_exit_error(swap_exit_code(error)), error) << to_string(error);
    // Codes are kSwapExitBase plus the error's number, so 126 and 127 would be reached by errors
    // 61 and 62 (65 + 61 = 126). From there on a helper failure could no longer be told from a
    // refusal by pkexec.
    EXPECT_NE(swap_exit_code(error), 126);
    EXPECT_NE(swap_exit_code(error), 127);
  }
  EXPECT_EQ(swap_exit_error(126), Error::kAuthorization);
  EXPECT_EQ(swap_exit_error(127), Error::kAuthorization);
  EXPECT_EQ(swap_exit_error(kSwapUsageExit), Error::kPrivilegedStep);
  // 1 lies below kSwapExitBase and is not a code the helper gives for an error, so it becomes the
  // general kPrivilegedStep instead of a negative error number.
  EXPECT_EQ(swap_exit_error(1), Error::kPrivilegedStep);
}

TEST(InstallationOf, TellsWhichCopiesUpdateThemselvesAndHow) {
  struct Case {
    const char* exe;
    BundleAccess access;
    Installation kind;
  };
  // installation_of takes the access as given and looks at no files, so combinations that this
  // machine could not produce can be tested too.
  constexpr BundleAccess kUser{.user_can_swap = true, .helper_trusted = false};
  constexpr BundleAccess kRootOnly{.user_can_swap = false, .helper_trusted = true};
  constexpr BundleAccess kNeither{.user_can_swap = false, .helper_trusted = false};
  // The place is judged before the access: a path under /usr stays kPackageManager even when the
  // user could swap it, and even without the bin/ shape, as /usr/lib/kestrin/kestrin shows.
  // /bin/kestrin has no bundle, since that would be "/", and the helper's own path is not the main
  // program's, so both end as kOther.
  const Case cases[] = {
      {"/home/ann/.local/opt/kestrin/bin/kestrin", kUser, Installation::kSelfUpdating},
      {"/opt/kestrin/bin/kestrin", kRootOnly, Installation::kAdministered},
      {"/opt/kestrin/bin/kestrin", kNeither, Installation::kUnprotected},
      // Both found (root runs it): the user's own swap wins.
      {"/opt/kestrin/bin/kestrin", {true, true}, Installation::kSelfUpdating},
      {"/usr/bin/kestrin", kUser, Installation::kPackageManager},
      {"/usr/local/kestrin/bin/kestrin", kUser, Installation::kPackageManager},
      {"/usr/lib/kestrin/kestrin", kNeither, Installation::kPackageManager},
      {"/home/ann/src/kestrin/build/src/app/kestrin", kUser, Installation::kOther},
      {"/opt/kestrin/bin/kestrin-update-swap", kRootOnly, Installation::kOther},
      {"/bin/kestrin", kUser, Installation::kOther},
      {"", kUser, Installation::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installation_of(c.exe, c.access), c.kind)
        << c.exe << " user_can_swap=" << c.access.user_can_swap
        << " helper_trusted=" << c.access.helper_trusted;
  }
  EXPECT_TRUE(updates_itself(Installation::kSelfUpdating));
  EXPECT_TRUE(updates_itself(Installation::kAdministered));
  EXPECT_FALSE(updates_itself(Installation::kUnprotected));
  EXPECT_FALSE(updates_itself(Installation::kPackageManager));
  EXPECT_FALSE(updates_itself(Installation::kOther));
}

// Whether pkexec may be asked to run a bundle's helper: by the owner and mode of the helper, its
// bin/, the bundle and the bundle's parent.
TEST(HelperTrusted, OnlyWhatRootAloneMayChange) {
  // Giving files to another user needs root, and so does making the root-owned ones that the
  // trusted rows depend on.
  if (::geteuid() != 0) GTEST_SKIP() << "files owned by root are made by root";
  struct Node {
    // The defaults describe a node that passes: owned by root and writable by its owner alone.
    uid_t owner = 0;
    mode_t mode = 0755;
  };
  // helper_is_link comes last and has a default, so the rows that use a plain file can leave it
  // out.
  struct Case {
    const char* name;
    Node helper, bin, bundle, parent;
    bool trusted;
    bool helper_is_link = false;
  };
  // chown takes the number as it is, so no account with this id has to exist; it only has to
  // differ from root's.
  constexpr uid_t kUser = 4242;
  const Node file{0, 0755};
  const Node folder{0, 0755};
  // A refused row departs from the good setup in one node, so its name tells which check failed.
  // Mode 01777 passes on a folder where 0777 does not: the sticky bit keeps others from renaming
  // or removing entries they do not own. The chown below sets group 0, so the 0775 rows also show
  // that a group write bit is refused even when the group is root's.
  const Case cases[] = {
      {"all root's, 0755", file, folder, folder, folder, true},
      {"helper not writable at all", {0, 0555}, folder, folder, folder, true},
      {"helper writable by its group", {0, 0775}, folder, folder, folder, false},
      {"helper writable by others", {0, 0757}, folder, folder, folder, false},
      {"helper the user's", {kUser, 0755}, folder, folder, folder, false},
      {"helper a link to root's file", file, folder, folder, folder, false, true},
      {"bin/ writable by its group", file, {0, 0775}, folder, folder, false},
      {"bin/ the user's", file, {kUser, 0755}, folder, folder, false},
      {"bundle writable by others", file, folder, {0, 0777}, folder, false},
      {"bundle writable by all but sticky", file, folder, {0, 01777}, folder, true},
      {"bundle the user's", file, folder, {kUser, 0755}, folder, false},
      {"parent writable by its group", file, folder, folder, {0, 0775}, false},
      {"parent the user's", file, folder, folder, {kUser, 0755}, false},
  };
  for (const Case& c : cases) {
    // A new directory for each row keeps one row's owners and modes from reaching the next. The
    // folders above it count as well, since the chain is checked up to "/"; the rows that expect
    // true depend on those passing.
    TempDir dir;
    const std::string parent = dir / "opt";
    const std::string bundle = parent + "/kestrin";
    const std::string bin = bundle + "/bin";
    const std::string helper = bin + "/kestrin-update-swap";
    for (const std::string& d : {parent, bundle, bin}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    if (c.helper_is_link) {
      // The link's target is root's and has mode 0755, so it would pass by itself. What is left to
      // refuse is that the helper is a link.
      const std::string real = dir / "real-helper";
      testing::write_text(real, "helper", 0755);
      ASSERT_EQ(::symlink(real.c_str(), helper.c_str()), 0);
    } else {
      testing::write_text(helper, "helper");
      ASSERT_EQ(::chown(helper.c_str(), c.helper.owner, 0), 0);
      ASSERT_EQ(::chmod(helper.c_str(), c.helper.mode), 0);
    }
    for (const auto& [path, node] :
         {std::pair{bin, c.bin}, std::pair{bundle, c.bundle}, std::pair{parent, c.parent}}) {
      ASSERT_EQ(::chown(path.c_str(), node.owner, 0), 0);
      // The modes are set by chmod because mkdir's mode is cut down by the umask: with umask 022,
      // mkdir(0777) would give 0755 and a row meant to be refused would be trusted.
      ASSERT_EQ(::chmod(path.c_str(), node.mode), 0);
    }
    EXPECT_EQ(helper_trusted(bundle), c.trusted) << c.name;
  }
  TempDir dir;
  EXPECT_FALSE(helper_trusted(dir / "missing")) << "no helper";
  EXPECT_FALSE(helper_trusted("relative/kestrin"));
}

// Puts a folder "new" in the place of "old" with the renames made to fail as each case says.
TEST(SwapIntoPlace, FallsBackToTwoRenamesWhereTheExchangeIsRefused) {
  struct Case {
    const char* name;
    int exchange_error;  // 0: the exchange works
    unsigned failing;    // the renames that fail, as bits: 1 aside, 2 into place, 4 put back
    Result<SwapWay, Error> result;
    const char* at_bundle;  // what is in the bundle's place afterwards ("" for nothing)
    const char* at_staged;
    const char* aside;
  };
  // The three refusals of the exchange lead to the two renames; EXDEV stands for any other failure
  // and must end in kSwap with nothing moved. After a fallback the old bundle lies at staged +
  // kAsideSuffix and `staged` is gone, whereas after an exchange `staged` holds the old bundle.
  const Case cases[] = {
      {"exchange", 0, 0, SwapWay::kExchanged, "new", "old", ""},
      {"EINVAL (NFS, FUSE)", EINVAL, 0, SwapWay::kRenamed, "new", "", "old"},
      {"ENOSYS", ENOSYS, 0, SwapWay::kRenamed, "new", "", "old"},
      {"EOPNOTSUPP", EOPNOTSUPP, 0, SwapWay::kRenamed, "new", "", "old"},
      {"another failure of the exchange", EXDEV, 0, Err{Error::kSwap}, "old", "new", ""},
      {"refused, the old bundle cannot go aside", EINVAL, 1, Err{Error::kSwap}, "old", "new", ""},
      {"refused, the new one cannot take its place", EINVAL, 2, Err{Error::kSwap}, "old", "new",
       ""},
      {"refused, and the old one cannot go back", EINVAL, 2 | 4, Err{Error::kBundleAside}, "",
       "new", "old"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string bundle = dir / "kestrin";
    const std::string work = dir / ".kestrin-update-test";
    // The staged bundle sits one level below the bundle's parent, as in a real install, so both
    // folders change their parent in the swap.
    const std::string staged = work + "/kestrin";
    for (const std::string& d : {bundle, work, staged}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    testing::write_text(bundle + "/which", "old");
    testing::write_text(staged + "/which", "new");
    // Reads the marker file that tells the two folders apart. A missing folder gives an empty
    // string, which is how the table writes "nothing there".
    const auto which = [](const std::string& folder) {
      return std::filesystem::exists(folder + "/which") ? testing::read_text(folder + "/which")
                                                        : std::string();
    };

    int renames = 0;
    std::vector<std::string> in_place;  // what the bundle's place held after each rename
    SwapCalls calls = system_swap_calls();
    // The replacements below must call the system's functions through this second copy. Calling
    // through `calls` would reach the replacement itself and recurse without end.
    SwapCalls real = calls;
    calls.exchange = [&](int a, const char* b, int d, const char* e) {
      if (c.exchange_error == 0) return real.exchange(a, b, d, e);
      errno = c.exchange_error;
      return -1;
    };
    calls.rename = [&](int a, const char* b, int d, const char* e) {
      // The counter numbers the calls from 0 and picks the matching bit. With failing = 2 | 4 = 6,
      // call 0 (aside) goes through because 6 & 1 is 0, call 1 (into place) fails on bit 2, and
      // call 2 (put back) fails on bit 4, which leaves the old bundle aside.
      const bool fails = (c.failing & (1u << renames++)) != 0;
      const int done = fails ? -1 : real.rename(a, b, d, e);
      in_place.push_back(which(bundle));
      // errno is set last because looking into the folder just above makes system calls of its
      // own, which could overwrite the value that swap_into_place is to see.
      errno = fails ? EIO : 0;
      return done;
    };
    const auto swapped = swap_into_place(staged, bundle, calls);
    EXPECT_EQ(swapped.has_value(), c.result.has_value()) << c.name;
    // The value or the error is read only when both results are of the same kind; a mismatch has
    // already been reported by the check above.
    if (swapped && c.result) {
      EXPECT_EQ(*swapped, *c.result) << c.name;
    }
    if (!swapped && !c.result) {
      EXPECT_EQ(swapped.error(), c.result.error()) << c.name;
    }
    EXPECT_EQ(which(bundle), c.at_bundle) << c.name;
    EXPECT_EQ(which(staged), c.at_staged) << c.name;
    EXPECT_EQ(which(staged + std::string(kAsideSuffix)), c.aside) << c.name;
    if (c.exchange_error == EXDEV) {
      EXPECT_EQ(renames, 0) << c.name << ": no rename tried";
    }
    // The renames: aside (the place empty for one call), into place, and back when that failed.
    if (c.result && *c.result == SwapWay::kRenamed) {
      // After the first rename the place is empty, after the second it holds the new bundle. A
      // third entry would mean a rename that was not needed.
      EXPECT_EQ(in_place, (std::vector<std::string>{"", "new"})) << c.name;
    }
    // Failed calls are recorded too: the old bundle goes aside (""), the second rename fails and
    // changes nothing (""), the third puts it back ("old"). The row with both bits set is left out
    // here, since its last entry stays empty.
    if (c.failing == 2) {
      EXPECT_EQ(in_place, (std::vector<std::string>{"", "", "old"}));
    }
  }
}

TEST(RemoveStaleUpdateFolders, RemovesOnlyTheCallersOldFoldersAndFollowsNothing) {
  TempDir dir;
  const std::string parent = dir / "apps";
  const std::string outside = dir / "outside";
  for (const std::string& d : {parent, outside}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  testing::write_text(outside + "/keep.txt", "kept");
  // One instant is used both for ageing the folders and as the time passed to the function, so the
  // 25 and 23 hour folders stay on their sides of the one-day limit however slowly the test runs.
  const auto now = std::chrono::system_clock::now();
  const auto age = [&](const std::string& path, std::chrono::hours hours) {
    const auto when = std::chrono::system_clock::to_time_t(now - hours);
    const timespec times[2] = {{when, 0}, {when, 0}};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself. Without it, ageing the link below would
    // change its target and leave the link looking new, so it could be kept for its age and not
    // for being a link.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  const auto folder = [&](const std::string& name, std::chrono::hours hours) {
    const std::string path = parent + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::mkdir((path + "/kestrin").c_str(), 0555), 0);  // read-only, as packages have
    // A link out of the folder: the removal has to delete the link itself and leave what it points
    // at alone.
    EXPECT_EQ(::symlink(outside.c_str(), (path + "/out").c_str()), 0);
    // The age is set last, because making entries in a folder updates its modification time and
    // would make it new again.
    age(path, hours);
    return path;
  };
  const std::string stale = folder(".kestrin-update-stale", std::chrono::hours(25));
  const std::string recent = folder(".kestrin-update-recent", std::chrono::hours(23));
  // Its age is zero, so the age limit alone would keep it; it goes because its name marks a
  // finished install.
  const std::string finished = folder(".kestrin-update-done-recent", std::chrono::hours(0));
  // Old enough to go, but the name lacks the leading dot, so it is not an update folder.
  const std::string other_name = folder("kestrin-update-other", std::chrono::hours(48));
  const std::string link = parent + "/.kestrin-update-link";
  const std::string target = folder("target", std::chrono::hours(48));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  age(link, std::chrono::hours(48));
  testing::write_text(parent + "/.kestrin-update-file", "a file");
  age(parent + "/.kestrin-update-file", std::chrono::hours(48));
  std::string someone_elses;
  // Only root can give a folder away. For other users the string stays empty, and the matching
  // check below is skipped.
  if (::geteuid() == 0) {
    someone_elses = folder(".kestrin-update-someone", std::chrono::hours(48));
    ASSERT_EQ(::chown(someone_elses.c_str(), 4242, 4242), 0);
  }

  // The two are `stale` and `finished`. The link and the plain file have a fitting name and age
  // but are not folders, and the folder given to another user, when there is one, is not the
  // caller's.
  EXPECT_EQ(remove_stale_update_folders(parent, ::geteuid(), now), 2);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(finished)) << "a complete install's, whatever its age";
  for (const std::string& kept :
       {recent, other_name, target, parent + "/.kestrin-update-file", target + "/kestrin"}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  if (!someone_elses.empty()) {
    EXPECT_TRUE(std::filesystem::exists(someone_elses));
  }
  EXPECT_EQ(testing::read_text(outside + "/keep.txt"), "kept") << "nothing followed out";
  // A parent that does not exist counts as nothing to remove, not as a failure.
  EXPECT_EQ(remove_stale_update_folders(dir / "missing", ::geteuid(), now), 0);
}

// An installed bundle in a temporary folder, a test key pair, and packages signed with it.
class InstallTest : public ::testing::Test {
 protected:
  // The fixtures derived from this one inherit the function, so it runs once for each of their
  // suites and makes a new key pair each time. The pointer left by the previous TearDownTestSuite
  // is overwritten here before it is used again.
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    ASSERT_TRUE(key_->ok()) << "the minisign program is needed (Debian package minisign)";
  }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    apps_ = dir_ / "apps";
    bundle_ = apps_ + "/kestrin";
    // The order matters: mkdir does not make missing parents, so each folder comes after the one
    // that holds it.
    for (const std::string& d : {apps_, bundle_, bundle_ + "/bin", bundle_ + "/share"}) {
      ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    }
    testing::write_text(bundle_ + "/bin/kestrin", "#!/bin/sh\necho old\n", 0755);
    testing::write_text(bundle_ + "/bin/kestrin-update-swap", "helper", 0755);
    testing::write_text(bundle_ + "/share/old.txt", "old bundle\n");
    ASSERT_EQ(::symlink("../share/old.txt", (bundle_ + "/bin/notes").c_str()), 0);
    // Taken after the last change to the bundle, as expect_unchanged compares against it. A
    // derived SetUp that alters the bundle has to take it again.
    before_ = snapshot(bundle_);
  }

  static const MinisignKey& key() { return *key_; }

  // The version goes into the update and into the comment signed with the archive. A test that
  // wants the two to disagree changes the update's version afterwards.
  Update signed_update(const std::string& archive, const std::string& version = "0.2.0") {
    return Update{version, "https://dl.kestrin.test/k.tar.gz",
                  key().sign(archive, testing::minisign_comment(version))};
  }

  // Runs the real download() on a canned answer, so a returned package has passed the signature
  // check. Its private folder is made in apps_, on the bundle's file system, where
  // leftovers(apps_) can find it if it is not removed.
  Result<Downloaded, Error> fetch(const std::string& archive, const Update& update) {
    FakeClient client({200, archive});
    return download(client, update,
                    DownloadSettings{"Kestrin/0.1.3 (linux-x86_64)", key().public_key(), apps_});
  }

  // Checks both halves of a clean failure: the bundle still equals its snapshot, and no update
  // folder remains beside it.
  void expect_unchanged(const std::string& what) {
    EXPECT_EQ(snapshot(bundle_), before_) << what << ": the installed bundle changed";
    EXPECT_TRUE(leftovers(apps_).empty()) << what << ": temporary files stayed";
  }

  static inline MinisignKey* key_ = nullptr;
  TempDir dir_;
  std::string apps_;
  std::string bundle_;
  std::map<std::string, std::string> before_;
};

TEST_F(InstallTest, SwapsTheNewBundleIn) {
  const std::string archive = ArchiveBuilder::bundle();
  auto downloaded = fetch(archive, signed_update(archive));
  ASSERT_TRUE(downloaded) << to_string(downloaded.error());
  const auto done = install(std::move(*downloaded), make_plan(bundle_, true, "/unused"));
  ASSERT_TRUE(done) << to_string(done.error());

  EXPECT_EQ(testing::read_text(bundle_ + "/bin/kestrin"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::read_text(bundle_ + "/share/readme.txt"), "new bundle\n");
  // A file that only the old bundle had is gone, so the folder was replaced as a whole and not
  // unpacked over the old one.
  EXPECT_FALSE(std::filesystem::exists(bundle_ + "/share/old.txt"));
  EXPECT_TRUE(leftovers(apps_).empty()) << "the old bundle and the package went";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(apps_)) {
    names.push_back(e.path().filename());
  }
  // Listing the whole folder also catches leftovers with an unexpected name, such as a bundle put
  // under the archive's own top-level folder name.
  EXPECT_EQ(names, std::vector<std::string>{"kestrin"});
}

TEST_F(InstallTest, LeavesTheBundleAsItWasOnEveryFailure) {
  const std::string t = "kestrin-0.2.0/";
  // The good program and 100,000 bytes of data come before the entry a case adds, so files have
  // already been written when the bad entry is met and the clean-up has something to remove.
  const auto bundle_with = [&](const std::function<void(ArchiveBuilder&)>& add) {
    ArchiveBuilder b;
    b.folder(t).folder(t + "bin/").file(t + "bin/kestrin", "#!/bin/sh\necho new\n", 0755);
    b.file(t + "share/a-lot", std::string(100'000, 'x'));
    add(b);
    return b.finish();
  };
  struct Case {
    std::string name;
    std::string archive;
    Error error;
  };
  const Case cases[] = {
      {"dot-dot entry", bundle_with([&](auto& b) { b.file(t + "../../kestrin/bin/x", "x"); }),
       Error::kUnsafeEntry},
      {"absolute path", bundle_with([&](auto& b) { b.file(bundle_ + "/bin/kestrin", "x"); }),
       Error::kUnsafeEntry},
      {"symlink out", bundle_with([&](auto& b) { b.symlink(t + "old", "../../kestrin"); }),
       Error::kUnsafeEntry},
      {"write through a symlink",
       bundle_with([&](auto& b) { b.symlink(t + "s", "bin").file(t + "s/x", "x"); }),
       Error::kUnsafeEntry},
      {"hard link", bundle_with([&](auto& b) { b.hardlink(t + "h", t + "bin/kestrin"); }),
       Error::kUnsafeEntry},
      {"device", bundle_with([&](auto& b) { b.special(t + "null", AE_IFCHR); }),
       Error::kUnsafeEntry},
      {"fifo", bundle_with([&](auto& b) { b.special(t + "fifo", AE_IFIFO); }), Error::kUnsafeEntry},
      {"setuid", bundle_with([&](auto& b) { b.file(t + "bin/root", "x", 04755); }),
       Error::kUnsafeEntry},
      {"two top-level folders", bundle_with([&](auto& b) { b.folder("second/"); }), Error::kLayout},
      {"no program",
       [&] {
         // Built without bundle_with, which would add the executable bin/kestrin that this case
         // has to lack.
         ArchiveBuilder b;
         b.folder(t).folder(t + "bin/").file(t + "bin/other", "x", 0755);
         return b.finish();
       }(),
       Error::kLayout},
      {"program not executable",
       [&] {
         // The program is there under the right name but has mode 0644, so the refusal is due to
         // the missing execute bit.
         ArchiveBuilder b;
         b.folder(t).folder(t + "bin/").file(t + "bin/kestrin", "x", 0644);
         return b.finish();
       }(),
       Error::kLayout},
      {"not an archive", "just some signed bytes", Error::kArchive},
  };
  for (const Case& c : cases) {
    // Every package here carries a good signature: only the unpacking can refuse it.
    auto downloaded = fetch(c.archive, signed_update(c.archive));
    ASSERT_TRUE(downloaded) << c.name << ": " << to_string(downloaded.error());
    // The plan is a valid one for a direct swap, so the expected error has to come from unpacking,
    // before the bundle is touched.
    const auto done = install(std::move(*downloaded), make_plan(bundle_, true, "/unused"));
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name << ": " << to_string(done.error());
    expect_unchanged(c.name);
  }
}

TEST_F(InstallTest, RefusedDownloadsNeverReachTheBundle) {
  const std::string archive = ArchiveBuilder::bundle();
  Update update = signed_update(archive);
  std::string tampered = archive;
  // Flips a single bit and keeps the length, so a size check could not notice the change; the
  // signature has to.
  tampered[tampered.size() / 3] ^= 1;
  EXPECT_EQ(fetch(tampered, update).error(), Error::kBadSignature);
  // The archive and its signature still match, but the signed comment says 0.2.0. This is what
  // stops a genuine package from being offered under another version.
  update.version = "0.3.0";
  EXPECT_EQ(fetch(archive, update).error(), Error::kVersionMismatch);
  expect_unchanged("refused downloads");
}

// The package is good and its work folder exists, since "missing" still has apps_ as its parent.
// The install therefore gets through unpacking, and the clean-up has an unpacked bundle to remove.
TEST_F(InstallTest, AFailedSwapLeavesEverythingInPlace) {
  const std::string archive = ArchiveBuilder::bundle();
  auto downloaded = fetch(archive, signed_update(archive));
  ASSERT_TRUE(downloaded);
  // The plan names a bundle that is not a folder.
  const auto done = install(std::move(*downloaded), make_plan(apps_ + "/missing", true, "/x"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), Error::kSwap);
  expect_unchanged("failed swap");
}

TEST_F(InstallTest, UnpacksTheVerifiedFileEvenWhenItsNameIsReplaced) {
  const std::string archive = ArchiveBuilder::bundle();
  auto downloaded = fetch(archive, signed_update(archive));
  ASSERT_TRUE(downloaded);
  // Between verification and unpacking, another file takes the package's name.
  const std::string evil = ArchiveBuilder::bundle("kestrin-evil", "#!/bin/sh\necho evil\n");
  const std::string replacement = downloaded->folder.path() + "/replacement";
  testing::write_text(replacement, evil);
  // The rename changes what the name refers to, while the verified file lives on through the
  // descriptor that `downloaded` holds. Opening the package again by its path would install the
  // unsigned archive.
  ASSERT_EQ(::rename(replacement.c_str(), downloaded->path.c_str()), 0);

  ASSERT_TRUE(install(std::move(*downloaded), make_plan(bundle_, true, "/unused")));
  EXPECT_EQ(testing::read_text(bundle_ + "/bin/kestrin"), "#!/bin/sh\necho new\n");
}

TEST_F(InstallTest, SwapIntoPlaceRefusesWhatIsNotAFolder) {
  const std::string staged = dir_ / "staged";
  ASSERT_EQ(::mkdir(staged.c_str(), 0755), 0);
  testing::write_text(staged + "/marker", "staged");
  const std::string link = apps_ + "/link";
  // The link points at a real bundle folder, so a check that followed links would accept it and
  // the swap would replace the link.
  ASSERT_EQ(::symlink(bundle_.c_str(), link.c_str()), 0);
  testing::write_text(dir_ / "file", "f");

  EXPECT_EQ(swap_into_place(staged, link).error(), Error::kSwap);
  EXPECT_EQ(swap_into_place(dir_ / "file", bundle_).error(), Error::kSwap);
  EXPECT_EQ(swap_into_place(dir_ / "missing", bundle_).error(), Error::kSwap);
  EXPECT_EQ(swap_into_place("staged", bundle_).error(), Error::kSwap);
  // Compared here, before the successful swap below changes the bundle on purpose.
  EXPECT_EQ(snapshot(bundle_), before_);

  // The same staged folder is accepted once the target is a real folder, so the refusals above
  // came from the other arguments.
  ASSERT_TRUE(swap_into_place(staged, bundle_));
  EXPECT_EQ(testing::read_text(bundle_ + "/marker"), "staged");
  // This holds where the temporary file system supports the exchange; after the fallback of two
  // renames the old bundle would be at staged + kAsideSuffix.
  EXPECT_EQ(testing::read_text(staged + "/share/old.txt"), "old bundle\n");
}

// The privileged step, called in-process with the test key.
class PrivilegedSwapTest : public InstallTest {
 protected:
  SwapContext context() const {
    // The path only has to name the helper's place in the bundle, as the step takes it as its own
    // program's. The version 0.1.3 is older than the 0.2.0 that the test packages carry, so they
    // count as updates.
    return SwapContext{bundle_ + "/bin/kestrin-update-swap", key().public_key(), "0.1.3", {}};
  }
  // A signature file written where the user would leave it.
  std::string sig(const std::string& signature) {
    // Each call writes a file of its own, because the table of refused requests makes many
    // signatures before any of them is used.
    const std::string path = dir_ / ("signature-" + std::to_string(++signatures_) + ".minisig");
    testing::write_text(path, signature);
    return path;
  }
  // A package written where the user would leave it.
  std::string user_package(const std::string& archive,
                           const std::string& name = "user-package.tar.gz") {
    // The default name is fixed, so a second archive in the same test needs another name or it
    // would overwrite the first.
    const std::string path = dir_ / name;
    testing::write_text(path, archive);
    return path;
  }
  int signatures_ = 0;
};

TEST_F(PrivilegedSwapTest, InstallsAVerifiedNewerPackage) {
  const std::string archive = ArchiveBuilder::bundle();
  const Update update = signed_update(archive);
  // The request says "v0.2.0" while the signed comment was made for "0.2.0": a leading "v" must
  // not make the two versions differ.
  const auto done =
      privileged_swap({user_package(archive), sig(update.signature), "v0.2.0"}, context());
  ASSERT_TRUE(done) << to_string(done.error());
  EXPECT_EQ(testing::read_text(bundle_ + "/bin/kestrin"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(leftovers(apps_).empty());
}

TEST_F(PrivilegedSwapTest, TrustsNothingItIsGiven) {
  const std::string archive = ArchiveBuilder::bundle();
  const Update update = signed_update(archive);
  const std::string package = user_package(archive);
  MinisignKey other;
  ASSERT_TRUE(other.ok());
  ArchiveBuilder hostile;
  // Correctly signed later on, so the signature lets it through. The link k/o leads out of the
  // bundle, and the unpacking checks have to refuse it.
  hostile.folder("k/").folder("k/bin/").file("k/bin/kestrin", "x", 0755).symlink("k/o", "../..");
  const std::string hostile_archive = hostile.finish();
  const std::string link = dir_ / "link.tar.gz";
  ASSERT_EQ(::symlink(package.c_str(), link.c_str()), 0);
  const std::string fifo = dir_ / "fifo";
  // Opening a fifo for reading normally waits for a writer, and none comes here. A step that
  // opened it in the plain way would hang instead of answering kPackageIo.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string name;
    SwapRequest request;
    SwapContext context;
    Error error;
  };
  SwapContext outside_bundle = context();
  outside_bundle.self_exe = dir_ / "kestrin-update-swap";
  SwapContext under_usr = context();
  // No such file is needed, as the path itself is refused before anything in the bundle is looked
  // at.
  under_usr.self_exe = "/usr/lib/kestrin/bin/kestrin-update-swap";
  SwapContext other_key = context();
  other_key.public_key = other.public_key();
  SwapContext newer_installed = context();
  // Equal to the version asked for: a version that is merely not older is still refused, so the
  // same package cannot be installed again.
  newer_installed.own_version = "0.2.0";
  // Apart from what its name says, a row is a good request. The older package, for example, is
  // signed for 0.1.0, so it is refused by comparison with the installed version and not for a
  // mismatch. The overlong signature has kMaxSignatureFileBytes line breaks added, which passes
  // the limit whatever the signature's own length.
  const Case cases[] = {
      {"not in a bundle",
       {package, sig(update.signature), "0.2.0"},
       outside_bundle,
       Error::kNotABundle},
      {"under /usr", {package, sig(update.signature), "0.2.0"}, under_usr, Error::kNotABundle},
      {"another key built in",
       {package, sig(update.signature), "0.2.0"},
       other_key,
       Error::kKeyMismatch},
      {"same version again",
       {package, sig(update.signature), "0.2.0"},
       newer_installed,
       Error::kRollback},
      {"older version",
       {package, sig(signed_update(archive, "0.1.0").signature), "0.1.0"},
       context(),
       Error::kRollback},
      {"version not the signed one",
       {package, sig(update.signature), "0.2.1"},
       context(),
       Error::kVersionMismatch},
      {"version not a version",
       {package, sig(update.signature), "latest"},
       context(),
       Error::kBadVersion},
      {"garbage signature", {package, sig("AAAA"), "0.2.0"}, context(), Error::kSignatureFormat},
      {"signature by another key",
       {package, sig(other.sign(archive, testing::minisign_comment("0.2.0"))), "0.2.0"},
       context(),
       Error::kKeyMismatch},
      {"package through a symlink",
       {link, sig(update.signature), "0.2.0"},
       context(),
       Error::kPackageIo},
      {"package a fifo", {fifo, sig(update.signature), "0.2.0"}, context(), Error::kPackageIo},
      {"package a folder",
       {dir_.path(), sig(update.signature), "0.2.0"},
       context(),
       Error::kPackageIo},
      {"signature through a symlink",
       {package,
        [&] {
          const std::string target = sig(update.signature);
          const std::string l = dir_ / "signature-link";
          // The ASSERT macros return without a value and so do not compile in a lambda that
          // returns a string; ADD_FAILURE records the problem and goes on.
          if (::symlink(target.c_str(), l.c_str()) != 0) ADD_FAILURE() << "symlink " << l;
          return l;
        }(),
        "0.2.0"},
       context(),
       Error::kPackageIo},
      {"signature a fifo", {package, fifo, "0.2.0"}, context(), Error::kPackageIo},
      {"signature relative", {package, "signature.minisig", "0.2.0"}, context(), Error::kPackageIo},
      {"signature file too long",
       {package, sig(update.signature + std::string(kMaxSignatureFileBytes, '\n')), "0.2.0"},
       context(),
       Error::kSignatureFormat},
      {"package relative",
       {"user-package.tar.gz", sig(update.signature), "0.2.0"},
       context(),
       Error::kPackageIo},
      {"signed hostile package",
       {user_package(hostile_archive, "hostile.tar.gz"),
        sig(signed_update(hostile_archive).signature), "0.2.0"},
       context(),
       Error::kUnsafeEntry},
  };
  for (const Case& c : cases) {
    const auto done = privileged_swap(c.request, c.context);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name << ": " << to_string(done.error());
    expect_unchanged(c.name);
  }
}

TEST_F(PrivilegedSwapTest, RefusesAFolderOthersMayChange) {
  const std::string archive = ArchiveBuilder::bundle();
  const Update update = signed_update(archive);
  const std::string package = user_package(archive);
  // The parent of the bundle is opened to everyone, then to its group alone; either would let
  // someone else exchange the bundle while the step works.
  ASSERT_EQ(::chmod(apps_.c_str(), 0777), 0);
  EXPECT_EQ(privileged_swap({package, sig(update.signature), "0.2.0"}, context()).error(),
            Error::kUnsafeLocation);
  ASSERT_EQ(::chmod(apps_.c_str(), 0775), 0);
  EXPECT_EQ(privileged_swap({package, sig(update.signature), "0.2.0"}, context()).error(),
            Error::kUnsafeLocation);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0770), 0);  // an ancestor
  // The bundle's parent is in order again, so the next refusal can come from the group write bit
  // on the folder above it, which shows that the check goes on upwards.
  ASSERT_EQ(::chmod(apps_.c_str(), 0755), 0);
  EXPECT_EQ(privileged_swap({package, sig(update.signature), "0.2.0"}, context()).error(),
            Error::kUnsafeLocation);
  // The ancestor is put right as well before the snapshot is compared and the last case is tried.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
  expect_unchanged("unsafe location");
  if (::geteuid() == 0) {
    // The mode is fine but the owner is neither root nor the caller, and an owner can change the
    // mode at will.
    ASSERT_EQ(::chown(apps_.c_str(), 4242, 4242), 0);  // owned by someone else
    EXPECT_EQ(privileged_swap({package, sig(update.signature), "0.2.0"}, context()).error(),
              Error::kUnsafeLocation);
    ASSERT_EQ(::chown(apps_.c_str(), 0, 0), 0);
  }
  // A sticky folder writable by all is safe when the entries in it are ours.
  ASSERT_EQ(::chmod(apps_.c_str(), 01777), 0);
  // The request refused above now succeeds, so those refusals came from the folders and not from
  // the package. 01777 differs from the refused 0777 by the sticky bit alone.
  EXPECT_TRUE(privileged_swap({package, sig(update.signature), "0.2.0"}, context()));
}

// The real helper program, run the way pkexec would run it (pkexec stood in for by a script that
// runs its arguments as the same user).
class SwapProgramTest : public InstallTest {
 protected:
  void SetUp() override {
    // The base fixture comes first: it makes the bundle and puts a text file in the helper's
    // place, which the copy below has to overwrite.
    InstallTest::SetUp();
    helper_ = bundle_ + "/bin/kestrin-update-swap";
    std::filesystem::copy_file(KESTRIN_UPDATE_SWAP_PATH, helper_,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(helper_.c_str(), 0755), 0);
    pkexec_ = dir_ / "pkexec";
    // exec replaces the shell, so the exit status the caller sees is the helper's own, and the
    // quoted "$@" passes each argument on unsplit.
    testing::write_text(pkexec_, "#!/bin/sh\nexec \"$@\"\n", 0755);
    // Replaces the base fixture's snapshot, since the helper in the bundle has changed since that
    // one was taken.
    before_ = snapshot(bundle_);
  }

  // Follows the route of a real privileged install: the checked argument list, the started child,
  // and the error read back from its exit code. The helper's own errors therefore arrive here as
  // numbers turned back into Error values.
  Result<void, Error> run_helper(const std::string& helper, const std::string& package,
                                 const std::string& signature, const std::string& version) {
    const std::string signature_file = dir_ / "helper-signature.minisig";
    testing::write_text(signature_file, signature);
    auto argv = privileged_swap_argv(pkexec_, helper, package, signature_file, version);
    EXPECT_TRUE(argv);
    return run_privileged_swap(*argv);
  }

  std::string helper_;
  std::string pkexec_;
};

TEST_F(SwapProgramTest, UsesOnlyItsBuiltInKeyAndVersion) {
  // The archive is signed with the test key in both of the first two runs, yet 0.0.1 gives
  // kRollback and not kKeyMismatch: the version is compared with the built-in one before the
  // package is checked against the key.
  const std::string archive = ArchiveBuilder::bundle();
  const std::string package = dir_ / "package.tar.gz";
  testing::write_text(package, archive);
  // Signed with the test key, which is not the one built into the program.
  EXPECT_EQ(run_helper(helper_, package, signed_update(archive).signature, "0.2.0").error(),
            Error::kKeyMismatch);
  // Not newer than the version built in (the test build's own).
  EXPECT_EQ(
      run_helper(helper_, package, signed_update(archive, "0.0.1").signature, "0.0.1").error(),
      Error::kRollback);
  EXPECT_EQ(run_helper(helper_, package, "AAAA", "0.2.0").error(), Error::kSignatureFormat);
  expect_unchanged("the helper program");
}

TEST_F(SwapProgramTest, FindsTheBundleFromItsOwnPlace) {
  // A copy of the helper with no bin/ folder above it, so its real path is not that of a program
  // in a bundle.
  const std::string loose = dir_ / "kestrin-update-swap";
  std::filesystem::copy_file(helper_, loose);
  const std::string archive = ArchiveBuilder::bundle();
  const std::string package = dir_ / "package.tar.gz";
  testing::write_text(package, archive);
  EXPECT_EQ(run_helper(loose, package, signed_update(archive).signature, "0.2.0").error(),
            Error::kNotABundle);
  // A path that looks like a bundle but reaches the program through a symbolic link does not
  // make one: the real path counts.
  const std::string fake = dir_ / "fake";
  for (const std::string& d : {fake, fake + "/bin"}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  // Gives the made-up bundle its main program, so that it looks complete and the refusal rests on
  // where the helper really lies.
  testing::write_text(fake + "/bin/kestrin", "x", 0755);
  ASSERT_EQ(::symlink(loose.c_str(), (fake + "/bin/kestrin-update-swap").c_str()), 0);
  EXPECT_EQ(run_helper(fake + "/bin/kestrin-update-swap", package, signed_update(archive).signature,
                       "0.2.0")
                .error(),
            Error::kNotABundle);
}

TEST_F(SwapProgramTest, TakesExactlyThreeArguments) {
  // The helper is started directly, without the pkexec script, and the list skips
  // privileged_swap_argv, which builds exactly three arguments. That lets zero, two and four
  // arguments reach the program, whose usage code 64 is read back as kPrivilegedStep.
  EXPECT_EQ(run_privileged_swap({helper_}).error(), Error::kPrivilegedStep);
  EXPECT_EQ(run_privileged_swap({helper_, "/p", "s"}).error(), Error::kPrivilegedStep);
  EXPECT_EQ(run_privileged_swap({helper_, "/p", "s", "1.0.0", "x"}).error(),
            Error::kPrivilegedStep);
  expect_unchanged("argument count");
}

TEST_F(SwapProgramTest, ReportsARefusedAuthorization) {
  for (const char* code : {"126", "127"}) {
    // The script now exits at once with pkexec's own codes and the helper does not run, so the
    // package "/p" need not exist.
    testing::write_text(pkexec_, std::string("#!/bin/sh\nexit ") + code + "\n", 0755);
    EXPECT_EQ(run_helper(helper_, "/p", "s", "1.0.0").error(), Error::kAuthorization) << code;
  }
  // The script kills itself, so the child ends by a signal and has no exit code to translate; that
  // has to become a failure and not be taken for code 0.
  testing::write_text(pkexec_, "#!/bin/sh\nkill -9 $$\n", 0755);
  EXPECT_EQ(run_helper(helper_, "/p", "s", "1.0.0").error(), Error::kPrivilegedStep);
  // Here the child cannot be started at all, which is reported like a refused authorization.
  EXPECT_EQ(run_privileged_swap({dir_ / "no-pkexec", helper_}).error(), Error::kAuthorization);
}

TEST_F(SwapProgramTest, APrivilegedInstallRunsTheHelperAndCleansUp) {
  const std::string archive = ArchiveBuilder::bundle();
  const Update update = signed_update(archive);
  // The download goes into a folder apart from the bundle's parent, as a privileged plan asks for;
  // fetch is not used because it downloads into apps_.
  const std::string temp = dir_ / "user-temp";
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
  FakeClient client({200, archive});
  auto downloaded =
      download(client, update, DownloadSettings{"Kestrin/0.1.3", key().public_key(), temp});
  ASSERT_TRUE(downloaded);
  InstallPlan plan = make_plan(bundle_, false, temp);
  // Without this the plan would start the system's pkexec, which may ask for an administrator's
  // password.
  plan.pkexec = pkexec_;
  // The helper gets as far as its own key, which did not sign this package.
  EXPECT_EQ(install(std::move(*downloaded), plan).error(), Error::kKeyMismatch);
  // The download's folder goes even though the helper failed. The check after it covers the
  // bundle's parent, where the helper makes its own private folder.
  EXPECT_TRUE(leftovers(temp).empty());
  expect_unchanged("privileged install");
}

}  // namespace
}  // namespace kestrin::update
