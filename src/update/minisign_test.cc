/*
 * Checks the parsing of public keys and .minisig texts, and the verification of a package against
 * them, with signatures the minisign program makes while the tests run. Two key pairs serve the
 * whole suite, but each test writes its own package file, so damage to one does not reach the
 * next. A typical test signs the package, alters the signature text, the file or the offered
 * version, and passes the result to verify(), which parses the text and opens the package anew.
 * Refusals are compared with the exact error, which tells which check stopped the input.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kestrin/build_config.h"
#include "update/test_support.h"

namespace kestrin::update {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::TempDir;
using testing::unbase64;

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The lines of a .minisig or public key file (without their line ends).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A final line end adds no empty line, but an empty line in between is kept: "a\n\nb\n" gives
  // "a", "", "b". Without a last line end, `end` is npos and substr cuts the oversized count to
  // what is there.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The same Base64 text with a stray bit set in the character before the padding: it decodes to
// the same bytes in a lax decoder, but is not the canonical encoding.
std::string with_stray_bit(std::string text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t pad = text.find('=');
  EXPECT_NE(pad, std::string::npos);
  if (pad == std::string::npos || pad == 0) return text;
  // Flipping the lowest bit touches only bits that the padding leaves unused: four of the
  // character's six before "==", two before a single "=". "TQ==" (Q is 16) becomes "TR==" (R is
  // 17), and both hold the one byte "M".
  text[pad - 1] = kAlphabet[kAlphabet.find(text[pad - 1]) ^ 1];
  return text;
}

// Two real key pairs, a package and its signatures made by the minisign program.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ours_ = new MinisignKey;
    theirs_ = new MinisignKey;
    ASSERT_TRUE(ours_->ok() && theirs_->ok())
        << "the minisign program is needed (Debian package minisign)";
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
  }

  void SetUp() override {
    package_path_ = dir_ / "kestrin.tar.gz";
    std::string bytes;
    // The largest product, 299,999 * 7919 = 2,375,692,081, fits 32 bits, so nothing wraps. As 251
    // is prime and does not divide 7919, the bytes take each value from 0 to 250 before they
    // repeat: 0, 138, 25 and so on.
    for (std::uint32_t i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7919u % 251u);
    testing::write_text(package_path_, bytes);
  }

  static const MinisignKey& ours() { return *ours_; }
  static const MinisignKey& theirs() { return *theirs_; }

  // The .minisig text of the package, signed with `key`.
  std::string minisig(const MinisignKey& key, const std::string& comment,
                      bool legacy = false) const {
    std::string text = key.sign_file(package_path_, comment, legacy);
    EXPECT_FALSE(text.empty());
    return text;
  }

  // A key text or a package that cannot be used fails the test itself, so an error returned from
  // here comes from parse_signature or verify_package.
  Result<void, Error> verify(const std::string& minisig_text, std::string_view version = "0.2.0",
                             const std::string& public_key = ours().public_key()) const {
    auto key = parse_public_key(public_key);
    EXPECT_TRUE(key);
    auto signature = parse_signature(base64(minisig_text));
    if (!signature) return Err{signature.error()};
    // 1 GiB keeps this limit out of play. The test of the huge legacy package depends on it: the
    // open must succeed there, so that kDownloadTooLarge comes from verify_package.
    auto package = Package::open(package_path_, 1ull << 30);
    EXPECT_TRUE(package);
    return verify_package(*package, *key, *signature, version);
  }

  // Flips one bit in place: the size stays the same, and a second call with the same offset
  // restores the file. The offset must lie inside the file, or pread gives 0 bytes.
  void tamper_package(std::size_t offset) const {
    const int fd = ::open(package_path_.c_str(), O_RDWR);
    char c = 0;
    ASSERT_EQ(::pread(fd, &c, 1, static_cast<off_t>(offset)), 1);
    c = static_cast<char>(c ^ 1);
    ASSERT_EQ(::pwrite(fd, &c, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
  }

  TempDir dir_;
  std::string package_path_;

 private:
  static inline MinisignKey* ours_ = nullptr;
  static inline MinisignKey* theirs_ = nullptr;
};

TEST_F(MinisignTest, AcceptsTheSignedPackage) {
  const std::string sig = minisig(ours(), testing::minisign_comment("0.2.0"));
  EXPECT_TRUE(verify(sig, "0.2.0"));
  EXPECT_TRUE(verify(sig, "vv0.2.0"));
  const auto parsed = parse_signature(base64(sig));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->algorithm, SignatureAlgorithm::kPrehashed);
  EXPECT_EQ(parsed->trusted_comment, testing::minisign_comment("0.2.0"));
  // The comment alone, and a "v" in the signed version.
  EXPECT_TRUE(verify(minisig(ours(), "version:v0.2.0"), "0.2.0"));
}

TEST_F(MinisignTest, AcceptsTheLegacyForm) {
  const std::string sig = minisig(ours(), "version:0.2.0", /*legacy=*/true);
  ASSERT_EQ(parse_signature(base64(sig))->algorithm, SignatureAlgorithm::kLegacy);
  EXPECT_TRUE(verify(sig));
  tamper_package(12345);
  EXPECT_EQ(verify(sig).error(), Error::kBadSignature);
}

TEST_F(MinisignTest, RefusesAnotherKey) {
  // This signature would also fail under our key, so kKeyMismatch shows that a foreign key id is
  // reported ahead of a bad signature.
  const std::string sig = minisig(theirs(), "version:0.2.0");
  EXPECT_EQ(verify(sig).error(), Error::kKeyMismatch);
  // The other key's signature verifies under the other key: the check above is about the key.
  EXPECT_TRUE(verify(sig, "0.2.0", theirs().public_key()));
}

TEST_F(MinisignTest, RefusesAnotherKeyWithOurKeyId) {
  // Another key's signature, its key id rewritten to ours: the signature itself must fail.
  const std::string sig = minisig(theirs(), "version:0.2.0");
  const std::string our_key = unbase64(lines_of(ours().public_file())[1]);
  auto lines = lines_of(sig);
  std::string raw = unbase64(lines[1]);
  // In both decoded lines two algorithm bytes come before the key id, so this exchanges bytes 2 to
  // 9 and leaves the signature behind them as the other key made it.
  raw.replace(2, kKeyIdBytes, our_key.substr(2, kKeyIdBytes));
  lines[1] = base64(raw);
  EXPECT_EQ(verify(join(lines)).error(), Error::kBadSignature);
}

TEST_F(MinisignTest, RefusesATamperedPackage) {
  const std::string sig = minisig(ours(), "version:0.2.0");
  // The first, a middle and the last byte of the 300,000, so that a verification which skipped
  // either end of the file would be caught.
  for (std::size_t offset : {std::size_t{0}, std::size_t{150'000}, std::size_t{299'999}}) {
    tamper_package(offset);
    EXPECT_EQ(verify(sig).error(), Error::kBadSignature) << offset;
    tamper_package(offset);  // back as signed
  }
  EXPECT_TRUE(verify(sig));
  // Cuts off the last byte. verify() opens the package after the cut, so its fixed size is already
  // the shorter one and the signature has to refuse it, not read_at.
  ASSERT_EQ(::truncate(package_path_.c_str(), 299'999), 0);
  EXPECT_EQ(verify(sig).error(), Error::kBadSignature);
}

TEST_F(MinisignTest, RefusesATamperedTrustedComment) {
  const std::string sig = minisig(ours(), testing::minisign_comment("0.2.0"));
  // The offered version is edited along with the comment, so the version check alone would pass
  // and the signature over the comment must refuse it. The shortened comment below keeps its
  // version for the same reason.
  const std::string edited = replace_once(sig, "version:0.2.0", "version:0.3.0");
  EXPECT_EQ(verify(edited, "0.3.0").error(), Error::kBadSignature);
  const std::string shortened = replace_once(sig, "\tfile:kestrin.tar.gz", "");
  EXPECT_EQ(verify(shortened).error(), Error::kBadSignature);
}

TEST_F(MinisignTest, RequiresTheOfferedVersion) {
  struct Case {
    std::string comment;
    std::string offered;
    bool accepted;
  };
  // Our own key signs each comment, so the refusals come from the version rule alone. Fields are
  // split at tabs and nothing is trimmed: "version:0.2.0 version:0.2.0" is one field whose value
  // is "0.2.0 version:0.2.0". A second version field is refused even when it agrees with the
  // first, and an empty version does not match an empty offer.
  const Case cases[] = {
      {"version:0.2.0", "0.2.0", true},
      {"timestamp:1\tversion:0.2.0\tfile:k", "v0.2.0", true},
      {"timestamp:1700000000\tfile:kestrin.tar.gz", "0.2.0", false},  // minisign's default
      {"version:0.1.9", "0.2.0", false},
      {"version:0.2.0", "0.2.1", false},
      {"version:0.2.0+build", "0.2.0", false},
      {"version:0.2.0 ", "0.2.0", false},
      {"version: 0.2.0", "0.2.0", false},
      {"Version:0.2.0", "0.2.0", false},
      {"xversion:0.2.0", "0.2.0", false},
      {"version:0.2.0 version:0.2.0", "0.2.0", false},
      {"version:0.2.0\tversion:0.2.0", "0.2.0", false},  // given twice
      {"version:0.2.0\tversion:0.3.0", "0.3.0", false},
      {"version:", "", false},
  };
  for (const Case& c : cases) {
    const auto result = verify(minisig(ours(), c.comment), c.offered);
    EXPECT_EQ(result.has_value(), c.accepted) << c.comment;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), Error::kVersionMismatch) << c.comment;
    }
  }
}

TEST_F(MinisignTest, RefusesALegacySignatureOverAHugePackage) {
  const std::string sig = minisig(ours(), "version:0.2.0", /*legacy=*/true);
  // The signature was made over the original 300,000 bytes and cannot fit the resized file, so
  // kDownloadTooLarge instead of kBadSignature shows that the size is checked first.
  ASSERT_EQ(::truncate(package_path_.c_str(), kMaxLegacyPackageBytes + 1), 0);  // sparse
  EXPECT_EQ(verify(sig).error(), Error::kDownloadTooLarge);
}

TEST_F(MinisignTest, ReadsTheKeyFile) {
  const auto key = parse_public_key(ours().public_key());
  ASSERT_TRUE(key);
  const std::string raw = unbase64(lines_of(ours().public_file())[1]);
  EXPECT_EQ(std::string(key->key_id.begin(), key->key_id.end()), raw.substr(2, 8));
  EXPECT_EQ(std::string(key->key.begin(), key->key.end()), raw.substr(10));
}

TEST_F(MinisignTest, RefusesMalformedKeys) {
  const std::string file = ours().public_file();
  const auto lines = lines_of(file);
  const std::string raw = unbase64(lines[1]);
  // Six 0xFF bytes in the comment give "////" in the Base64 text, however they fall.
  const std::string high_comment_file =
      "untrusted comment: \xff\xff\xff\xff\xff\xff\n" + lines[1] + "\n";
  // The prefix is 19 bytes long, so the 0xFF bytes cover bits 152 to 199 and fill the seven whole
  // characters from bit 156 to 197 with "/".
  ASSERT_NE(base64(high_comment_file).find("////"), std::string::npos);
  // The comment itself is accepted, so the url-safe case below can fail only because of its
  // alphabet.
  ASSERT_TRUE(parse_public_key(base64(high_comment_file)));
  struct Case {
    std::string name;
    std::string text;  // the Base64 given
  };
  // append(raw, 2) copies raw from index 2 on, so "ED" takes the place of the algorithm bytes
  // while key id and key stay. The 42 bytes of a key line fill 56 characters without padding;
  // "AAAA" after them is therefore still valid Base64, now for 45 bytes, and the length has to
  // refuse it.
  const Case cases[] = {
      {"empty", ""},
      {"not base64", "not base64!"},
      {"outer base64 without padding", base64(file).substr(0, base64(file).find('='))},
      {"outer base64 with a line end", base64(file) + "\n"},
      {"outer base64 with a space", std::string(" ") + base64(file)},
      {"url-safe alphabet",
       [&] {
         std::string t = base64(high_comment_file);
         for (char& c : t) c = c == '/' ? '_' : c;
         return t;
       }()},
      {"key line only", base64(lines[1] + "\n")},
      {"three lines", base64(file + "untrusted comment: x\n")},
      {"empty line", base64(lines[0] + "\n\n" + lines[1] + "\n")},
      {"crlf", base64(lines[0] + "\r\n" + lines[1] + "\r\n")},
      {"no comment prefix", base64("comment: x\n" + lines[1] + "\n")},
      {"trusted prefix", base64("trusted comment: x\n" + lines[1] + "\n")},
      {"control character in comment", base64("untrusted comment: a\x01\n" + lines[1] + "\n")},
      {"overlong comment",
       base64(std::string("untrusted comment: ") + std::string(kMaxCommentLength + 1, 'a') + "\n" +
              lines[1] + "\n")},
      {"signature algorithm",
       base64(lines[0] + "\n" + base64(std::string("ED").append(raw, 2)) + "\n")},
      {"short key", base64(lines[0] + "\n" + base64(raw.substr(0, 41)) + "\n")},
      {"long key", base64(lines[0] + "\n" + base64(raw + "x") + "\n")},
      {"key with a space", base64(lines[0] + "\n " + lines[1] + "\n")},
      {"key with trailing text", base64(lines[0] + "\n" + lines[1] + "AAAA\n")},
      {"stray bits in the outer base64", with_stray_bit(base64(file))},
  };
  for (const Case& c : cases) {
    const auto key = parse_public_key(c.text);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error(), Error::kPublicKey) << c.name;
  }
  // The last line end is optional, as in a file that lost it.
  EXPECT_TRUE(parse_public_key(base64(lines[0] + "\n" + lines[1])));
}

TEST_F(MinisignTest, TheBuiltInKeyIsAKey) {
  EXPECT_TRUE(parse_public_key(build_config::kUpdaterPublicKey));
  EXPECT_EQ(build_config::kUpdaterPublicKey.size(), 152u);
}

TEST_F(MinisignTest, RefusesMalformedSignatures) {
  const std::string sig = minisig(ours(), "version:0.2.0");
  const auto lines = lines_of(sig);
  ASSERT_EQ(lines.size(), 4u);
  const std::string raw = unbase64(lines[1]);
  const std::string global = unbase64(lines[3]);
  // Gives the outer Base64 of the signature with one line exchanged: 0 is the untrusted comment, 1
  // the signature, 2 the trusted comment, 3 the global signature. It edits a copy, so the cases
  // stay independent.
  const auto with_line = [&](std::size_t i, const std::string& line) {
    auto copy = lines;
    copy[i] = line;
    return base64(join(copy));
  };
  struct Case {
    std::string name;
    std::string text;
  };
  // parse_signature must refuse these by their form, before a key or a package is involved. The
  // crlf case changes the first line end only, and the length cases miss the right size by one
  // byte on either side.
  const Case cases[] = {
      {"empty", ""},
      {"the text itself", sig},
      {"outer line end", base64(sig) + "\n"},
      {"crlf", base64(replace_once(replace_once(sig, "\n", "\r\n"), "key\r\n", "key\r\n"))},
      {"extra line", base64(sig + "more\n")},
      {"extra line end", base64(sig + "\n")},
      {"three lines", base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n")},
      {"five lines", base64(join({lines[0], lines[1], lines[2], lines[3], lines[3]}))},
      {"lines swapped", base64(join({lines[0], lines[2], lines[1], lines[3]}))},
      {"no untrusted prefix", with_line(0, "signature from minisign")},
      {"no trusted prefix", with_line(2, "version:0.2.0")},
      {"trusted comment with a control character", with_line(2, "trusted comment: a\x7f")},
      {"overlong trusted comment",
       with_line(2, "trusted comment: " + std::string(kMaxTrustedCommentLength + 1, 'a'))},
      {"unknown algorithm", with_line(1, base64(std::string("EE").append(raw, 2)))},
      {"short signature", with_line(1, base64(raw.substr(0, raw.size() - 1)))},
      {"long signature", with_line(1, base64(raw + "x"))},
      {"signature line with a space", with_line(1, lines[1] + " ")},
      {"short global signature", with_line(3, base64(global.substr(0, 63)))},
      {"long global signature", with_line(3, base64(global + "x"))},
      // Appended rather than "!" + ...: GCC 12 warns wrongly there (-Wrestrict, GCC bug 105329).
      {"global signature not base64", with_line(3, std::string("!").append(lines[3], 1))},
      {"stray bits in the signature line", with_line(1, with_stray_bit(lines[1]))},
      {"stray bits in the global signature", with_line(3, with_stray_bit(lines[3]))},
      {"stray bits in the outer base64", with_stray_bit(base64(sig))},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_signature(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), Error::kSignatureFormat) << c.name;
  }
  EXPECT_TRUE(parse_signature(base64(sig.substr(0, sig.size() - 1))));  // last line end optional
}

TEST(TrustedVersion, FindsTheOneVersionField) {
  EXPECT_EQ(trusted_version("version:1.2.3"), "1.2.3");
  EXPECT_EQ(trusted_version("a:b\tversion:vv1.2.3\tc:d"), "1.2.3");
  // An empty version field is found and gives an empty string, while a missing or repeated one
  // gives nullopt. verify_package refuses the empty one all the same, as RequiresTheOfferedVersion
  // shows.
  EXPECT_EQ(trusted_version("version:"), "");
  EXPECT_EQ(trusted_version(""), std::nullopt);
  EXPECT_EQ(trusted_version("a:b version:1.2.3"), std::nullopt);
  EXPECT_EQ(trusted_version("version:1\tversion:1"), std::nullopt);
}

}  // namespace
}  // namespace kestrin::update
