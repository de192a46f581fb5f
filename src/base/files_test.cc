/*
 * Exercises the small-file functions on a real file system. The fixture gives each test its own
 * temporary folder and removes it with its content afterwards. One test creates and then replaces
 * a nested file and goes on to the refusals; the other puts a symbolic link at the final path.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kestrin::files {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern must be a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-files-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(Files, WritesWholeThroughATemporaryFileAndReadsBack) {
  const std::string path = folder_ + "/nested/deeper/state.json";
  EXPECT_FALSE(read_small_file(path).has_value());
  ASSERT_TRUE(write_file_replacing(path, "first"));
  // The folders and the file now exist, so this call covers replacement.
  ASSERT_TRUE(write_file_replacing(path, "second, longer"));
  EXPECT_EQ(read_small_file(path), "second, longer");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  for (const char* folder : {"/nested", "/nested/deeper"}) {
    // The equality also fails if group or others have any access.
    EXPECT_EQ(std::filesystem::status(folder_ + folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  // Too large, a folder, a path through a file: nothing.
  EXPECT_FALSE(read_small_file(path, 5).has_value());
  EXPECT_FALSE(read_small_file(folder_).has_value());
  EXPECT_FALSE(write_file_replacing(path + "/below", "x"));
  EXPECT_EQ(read_small_file(path), "second, longer");
}

TEST_F(Files, NeverFollowsASymbolicLinkAtThePath) {
  const std::string target = folder_ + "/target";
  const std::string link = folder_ + "/link";
  ASSERT_TRUE(write_file(target, "kept"));
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(read_small_file(link).has_value());
  EXPECT_FALSE(write_file(link, "changed"));
  // Read by its own name, the target shows that nothing was written through the link.
  EXPECT_EQ(read_small_file(target), "kept");
}

}  // namespace
}  // namespace kestrin::files
