#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/private_session.h"
#include "policy/desktop_files.h"

namespace kestrin::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "test.kestrin.Kestrin";

// GLib reads XDG_CONFIG_HOME once, at its first use: point it at a private folder before any
// test runs. The folder itself does not exist until a test makes it.
class ConfigHome : public ::testing::Environment {
 public:
  static const fs::path& root() { return home_->root(); }
  static fs::path config() { return home_->config(); }

  void SetUp() override {
    home_ = testing::TempXdgHome::create("autostart");
    ASSERT_TRUE(home_) << "no temporary folder";
  }
  void TearDown() override { home_.reset(); }

 private:
  static inline std::optional<testing::TempXdgHome> home_;
};

[[maybe_unused]] const auto* const kConfigHome =
    ::testing::AddGlobalTestEnvironment(new ConfigHome);

std::string read_file(const fs::path& path) {
  // Through a string stream: a string built from stream iterators makes GCC 12 warn wrongly
  // (-Wrestrict, GCC bug 105329) in optimised builds.
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class AutostartTest : public ::testing::Test {
 protected:
  // Every test starts without a config folder at all.
  void SetUp() override { fs::remove_all(ConfigHome::config()); }
  void TearDown() override { fs::remove_all(ConfigHome::config()); }

  static fs::path entry() {
    return ConfigHome::config() / "autostart" / (std::string(kAppId) + ".desktop");
  }
};

TEST_F(AutostartTest, EntryLivesInTheUserAutostartFolder) {
  EXPECT_EQ(autostart_entry_path(kAppId), entry().string());
}

TEST_F(AutostartTest, SwitchingOnCreatesFoldersAndWritesTheEntryForThisProgram) {
  ASSERT_FALSE(fs::exists(ConfigHome::config()));
  EXPECT_FALSE(autostart_is_on(kAppId));

  ASSERT_TRUE(set_autostart(kAppId, true));
  EXPECT_TRUE(autostart_is_on(kAppId));
  EXPECT_TRUE(fs::is_directory(ConfigHome::config() / "autostart"));
  // The entry starts the running program itself (here the test binary), under the app's name.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(read_file(entry()), policy::autostart_entry(self.string(), "Kestrin", kAppId));
  // Written through a temporary file that is renamed: nothing else is left in the folder.
  EXPECT_EQ(folder_listing(entry().parent_path()), std::vector<std::string>{entry().filename()});
}

TEST_F(AutostartTest, SwitchingOffRemovesTheEntryAndIsHarmlessWhenThereIsNone) {
  ASSERT_TRUE(set_autostart(kAppId, true));
  ASSERT_TRUE(set_autostart(kAppId, false));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart_is_on(kAppId));

  EXPECT_TRUE(set_autostart(kAppId, false));  // already off
  EXPECT_FALSE(fs::exists(ConfigHome::config() / "autostart" / "other.app.desktop"));
  EXPECT_TRUE(set_autostart("other.app", false));  // folder there, entry never written
}

TEST_F(AutostartTest, ToggleFollowsTheEntryOnDisk) {
  // The menu's toggle: ask, switch to the other state, ask again.
  for (const bool expected : {true, false, true}) {
    ASSERT_TRUE(set_autostart(kAppId, !autostart_is_on(kAppId)));
    EXPECT_EQ(autostart_is_on(kAppId), expected);
  }
  // Switching on again over an existing entry keeps it on.
  ASSERT_TRUE(set_autostart(kAppId, true));
  EXPECT_TRUE(autostart_is_on(kAppId));
}

TEST_F(AutostartTest, HiddenEntryCountsAsOffUntilSwitchedOn) {
  write_file(entry(),
             "[Desktop Entry]\nType=Application\nName=Kestrin\nExec=/bin/true\nHidden=true\n");
  EXPECT_FALSE(autostart_is_on(kAppId));

  ASSERT_TRUE(set_autostart(kAppId, true));  // the hidden entry is replaced by a visible one
  EXPECT_TRUE(autostart_is_on(kAppId));
  EXPECT_EQ(read_file(entry()).find("Hidden=true"), std::string::npos);
}

TEST_F(AutostartTest, EntriesOfOtherApplicationsAreLeftAlone) {
  const fs::path other = ConfigHome::config() / "autostart" / "org.example.Other.desktop";
  write_file(other, "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n");

  ASSERT_TRUE(set_autostart(kAppId, true));
  ASSERT_TRUE(set_autostart(kAppId, false));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(autostart_is_on(kAppId));
}

TEST_F(AutostartTest, FailuresReportFalseAndCountAsOff) {
  // The config folder is a plain file: no folder can be made under it.
  write_file(ConfigHome::config(), "not a folder");
  EXPECT_FALSE(set_autostart(kAppId, true));
  EXPECT_FALSE(autostart_is_on(kAppId));
  fs::remove(ConfigHome::config());

  // Something that is not a file sits where the entry goes: cannot tell, so off; it cannot be
  // removed as an entry, and it is not replaced either.
  fs::create_directories(entry());
  EXPECT_FALSE(autostart_is_on(kAppId));
  EXPECT_FALSE(set_autostart(kAppId, false));
  EXPECT_FALSE(set_autostart(kAppId, true));
  EXPECT_TRUE(fs::is_directory(entry()));
}

TEST_F(AutostartTest, IdsThatAreNotPlainFileNamesAreRefused) {
  for (const char* id : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(set_autostart(id, true));
    EXPECT_FALSE(autostart_is_on(id));
  }
  EXPECT_FALSE(fs::exists(ConfigHome::config()));
  EXPECT_FALSE(fs::exists(ConfigHome::root() / "escape.desktop"));
}

}  // namespace
}  // namespace kestrin::platform
