#include "policy/download_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::policy {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

const std::string kFallback(kFallbackDownloadName);

struct NameCase {
  std::string input;
  std::string expected;
};

TEST(SafeDownloadName, DropsTrimsAndStripsLeadingDots) {
  const NameCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"Quarterly report.pdf", "Quarterly report.pdf"},
      // "/", ":", "\" and control characters are removed, not replaced.
      {"a/b:c", "abc"},
      {"a\\b", "ab"},
      {"a\tb\nc\rd", "abcd"},
      {std::string("a\0b", 3), "ab"},
      {"a\x7f"
       "b",
       "ab"},
      {"a\u0085b", "ab"},  // NEL, a C1 control character
      {"a\u009fb", "ab"},
      {"a\u00a0b", "a\u00a0b"},  // white space inside the name stays
      // White space is trimmed by the Unicode definition, not just ASCII.
      {"  report.pdf  ", "report.pdf"},
      {"\u00a0\u3000report.pdf\u2028\u2029\u202f", "report.pdf"},
      {"\u1680\u2000\u200ax\u205f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // ZERO WIDTH SPACE is not white space
      {"\ufeffx", "\ufeffx"},
      // Leading dots and white space.
      {".env", "env"},
      {"...hidden", "hidden"},
      {" . env", "env"},
      {"\u3000.env", "env"},
      {". . x", "x"},  // dots and white space go until neither leads
      {"x.", "x."},
      {"a..b", "a..b"},
      // Control characters go before trimming, so they cannot shield white space or dots.
      {"\x01 .x \x02", "x"},
      {"/.env", "env"},
      // Nothing left.
      {"", kFallback},
      {"   ", kFallback},
      {"...", kFallback},
      {" .. . ", kFallback},  // never "." or "..": dots and spaces only clean up to nothing
      {". .", kFallback},
      {"  ..  ", kFallback},
      {"/:\\", kFallback},
      {"\x01\x1f\x7f", kFallback},
      {"\u2028", kFallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.input), c.expected) << c.input;
  }
}

TEST(SafeDownloadName, ReplacesIllFormedUtf8) {
  const NameCase cases[] = {
      {"a\xff"
       "b",
       "a\ufffdb"},
      {"\x80", "\ufffd"},
      {"\xc3", "\ufffd"},  // truncated two-byte sequence
      {"\xe2\x82"
       "x",
       "\ufffdx"},  // one replacement for the maximal subpart
      {"\xf0\x9f\x98"
       "x",
       "\ufffdx"},
      {"\xc0\xaf", "\ufffd\ufffd"},                      // overlong "/" is not a slash
      {"\xe0\x80\xaf", "\ufffd\ufffd\ufffd"},            // overlong three-byte form
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},            // a surrogate
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\u00e9\u20ac\U0001F600"},
      {"\xc2\x85x", "x"},  // a well-formed C1 control is still dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.input), c.expected) << c.input;
  }
}

TEST(SafeDownloadName, CutsAt180CharactersNeverInsideOne) {
  const NameCase cases[] = {
      {repeat("a", 200), repeat("a", 180)},
      {repeat("a", 180), repeat("a", 180)},
      {repeat("a", 179) + "\u00e9", repeat("a", 179) + "\u00e9"},  // 180 characters, 181 bytes
      {repeat("\u00e9", 200), repeat("\u00e9", 180)},
      {repeat("\u20ac", 181), repeat("\u20ac", 180)},
      {repeat("\U0001F600", 200), repeat("\U0001F600", 180)},
      {repeat("a", 179) + "\U0001F600" + "b", repeat("a", 179) + "\U0001F600"},
      // Characters removed before the cut do not count.
      {"  ..." + repeat("a/", 200), repeat("a", 180)},
      // No trimming after the cut: a space at position 180 stays.
      {repeat("a", 179) + " b", repeat("a", 179) + " "},
      // An ill-formed byte is one character.
      {repeat("\xff", 200), repeat("\ufffd", 180)},
  };
  // On a file system without a practical name limit, only the character limit applies.
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.input, 4096), c.expected) << c.input;
  }
}

// On the usual file systems a name has at most 255 bytes, and the number that makes it unique
// and the web view's suffix while writing must still fit: the name is cut further, by whole
// characters, to 234 bytes.
TEST(SafeDownloadName, FitsTheFileSystemsNameLimitWithRoomForItsSuffixes) {
  EXPECT_EQ(download_name_bytes(255), 234u);
  const NameCase cases[] = {
      {repeat("\u65e5", 90), repeat("\u65e5", 78)},          // 270 bytes -> 234
      {repeat("\u65e5", 81), repeat("\u65e5", 78)},          // 243 bytes -> 234
      {repeat("\u65e5", 78), repeat("\u65e5", 78)},          // 234 bytes stay
      {repeat("\u00e9", 200), repeat("\u00e9", 117)},        // 180 characters, then 234 bytes
      {repeat("a", 233) + "\u00e9", repeat("a", 180)},       // the character limit comes first
      {repeat("\U0001F600", 60), repeat("\U0001F600", 58)},  // never inside a character
  };
  for (const auto& c : cases) {
    const std::string name = safe_download_name(c.input);
    EXPECT_EQ(name, c.expected) << c.input;
    EXPECT_LE(name.size() + kDownloadNameReserveBytes, 255u);
  }
  // A limit too small for even one character of the name gives the fallback name.
  EXPECT_EQ(safe_download_name("\u65e5", 2), kFallbackDownloadName);
}

TEST(DownloadName, UsesTheDecodedLastPathSegment) {
  struct Case {
    std::string_view address;
    std::string expected;
  };
  const Case cases[] = {
      {"https://app.kestrin.test/files/Quarterly%20report.pdf", "Quarterly report.pdf"},
      {"https://app.kestrin.test/a/b.txt?name=c.txt#d.txt", "b.txt"},
      {"https://app.kestrin.test/%E2%82%AC.csv", "\u20ac.csv"},
      {"https://app.kestrin.test/%e2%82%ac.csv", "\u20ac.csv"},
      {"https://app.kestrin.test/%FF.bin", "\ufffd.bin"},
      {"https://app.kestrin.test/%E2%82.bin", "\ufffd.bin"},
      {"https://app.kestrin.test/100%25", "100%"},
      {"https://app.kestrin.test/50%", "50%"},
      {"https://app.kestrin.test/%zz%4", "%zz%4"},
      {"https://app.kestrin.test/a%2Fb%5Cc%3Ad.txt", "abcd.txt"},  // decoded separators dropped
      {"https://app.kestrin.test/%00a%0A", "a"},
      {"https://app.kestrin.test/.env", "env"},
      {"https://app.kestrin.test/%2Eenv", "env"},
      {"https://app.kestrin.test/files/%20%20", kFallback},
      {"file:///tmp/a.txt", "a.txt"},
      // No usable segment.
      {"https://app.kestrin.test/files/", kFallback},
      {"https://app.kestrin.test", kFallback},
      {"https://app.kestrin.test/%3A", kFallback},
      {"data:text/plain,report.txt", kFallback},
      {"mailto:a@b.test", kFallback},
      {"foo://host", kFallback},
      // blob: addresses never name the file.
      {"blob:https://app.kestrin.test/6f1a2b3c-0000-4000-8000-000000000000", kFallback},
      {"blob:https://app.kestrin.test/report.pdf", kFallback},
  };
  for (const auto& c : cases) {
    const auto u = url::Url::parse(c.address);
    ASSERT_TRUE(u) << c.address;
    EXPECT_EQ(download_name(*u), c.expected) << c.address;
  }
}

TEST(UniqueDownloadName, NumbersBeforeTheExtension) {
  struct Case {
    std::string_view name;
    std::set<std::string, std::less<>> taken;
    std::string_view expected;
  };
  const Case cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report (2).pdf"}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (2).pdf"},
      {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
      {"report.pdf", {"report.pdf", "report (2).pdf", "report (4).pdf"}, "report (3).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {"README", {"README"}, "README (2)"},
      {"Kestrin download", {"Kestrin download"}, "Kestrin download (2)"},
      // A dot that is the first or the last character does not start an extension.
      {"notes.", {"notes."}, "notes. (2)"},
      {".env", {".env"}, ".env (2)"},
      {"..", {".."}, ".. (2)"},
      {"a..", {"a.."}, "a.. (2)"},
      {"a.b.", {"a.b."}, "a.b. (2)"},
      {"a..b", {"a..b"}, "a. (2).b"},
      {"x.y", {"x.y"}, "x (2).y"},
      {"\u00e9t\u00e9.\u6587", {"\u00e9t\u00e9.\u6587"}, "\u00e9t\u00e9 (2).\u6587"},
  };
  for (const auto& c : cases) {
    const auto taken = [&c](std::string_view candidate) { return c.taken.contains(candidate); };
    EXPECT_EQ(unique_download_name(c.name, taken, 4242), c.expected) << c.name;
  }
}

TEST(UniqueDownloadName, AsksInOrderAndStopsAtTheFirstFreeName) {
  std::vector<std::string> asked;
  const auto taken = [&asked](std::string_view candidate) {
    asked.emplace_back(candidate);
    return asked.size() < 3;
  };
  EXPECT_EQ(unique_download_name("a.txt", taken, 1), "a (3).txt");
  EXPECT_EQ(asked, (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt"}));
}

TEST(UniqueDownloadName, FallsBackToTheProcessIdWithoutAskingAgain) {
  std::vector<std::string> asked;
  const auto all_taken = [&asked](std::string_view candidate) {
    asked.emplace_back(candidate);
    return true;
  };
  EXPECT_EQ(unique_download_name("report.pdf", all_taken, 31337), "report (31337).pdf");
  ASSERT_EQ(asked.size(), 9999u);  // the name and 2..9999
  EXPECT_EQ(asked.front(), "report.pdf");
  EXPECT_EQ(asked[1], "report (2).pdf");
  EXPECT_EQ(asked.back(), "report (9999).pdf");

  EXPECT_EQ(unique_download_name("notes.", all_taken, 7), "notes. (7)");

  // The last numbered candidate is still used when it is free.
  const auto free_9999 = [](std::string_view candidate) {
    return candidate != "report (9999).pdf";
  };
  EXPECT_EQ(unique_download_name("report.pdf", free_9999, 31337), "report (9999).pdf");
}

}  // namespace
}  // namespace kestrin::policy
