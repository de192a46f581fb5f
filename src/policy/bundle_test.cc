/*
 * Checks the path rules of bundle_root and bundle_icon_dir against one table of program paths.
 * Each row gives a path and the root expected from it, or nullopt where the path must be refused.
 * Both functions run on every row, so they must agree on which paths belong to a bundle.
 */
#include "policy/bundle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::policy {
namespace {

struct Case {
  std::string_view program;
  std::optional<std::string> root;
};

TEST(BundleRoot, IsTheFolderAboveBinOfAnAbsoluteRealPath) {
  const Case cases[] = {
      {"/home/a/.local/opt/kestrin/bin/kestrin", "/home/a/.local/opt/kestrin"},
      {"/opt/kestrin/bin/kestrin", "/opt/kestrin"},
      {"/usr/bin/kestrin", "/usr"},
      {"/home/a b/x/bin/kestrin-0.1.3", "/home/a b/x"},
      {"/x/bin/bin/kestrin", "/x/bin"},
      // Not in a folder named bin: a build folder, or nothing above bin.
      {"/work/build/src/app/kestrin", std::nullopt},
      {"/x/sbin/kestrin", std::nullopt},
      {"/x/Bin/kestrin", std::nullopt},
      {"/x/bin/", std::nullopt},
      {"/bin/kestrin", std::nullopt},
      {"//bin/kestrin", std::nullopt},
      // Only absolute paths without "." or ".." components.
      {"bin/kestrin", std::nullopt},
      {"opt/kestrin/bin/kestrin", std::nullopt},
      {"", std::nullopt},
      {"/x/../bin/kestrin", std::nullopt},
      {"/x/./bin/kestrin", std::nullopt},
      {"/x//bin/kestrin", std::nullopt},
      {"/x/bin/..", std::nullopt},
      {"/x/bin/.", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_root(c.program), c.root) << c.program;
    // The expected icon folder is built from the table's root, not from what bundle_root returned:
    // "/usr" gives "/usr/share/icons", and a refused path must give no icon folder either.
    const std::optional<std::string> icons =
        c.root ? std::optional<std::string>(*c.root + "/share/icons") : std::nullopt;
    EXPECT_EQ(bundle_icon_dir(c.program), icons) << c.program;
  }
}

}  // namespace
}  // namespace kestrin::policy
