/*
 * Tests the manifest rules from the smallest piece to the whole check: the date-time form, the
 * fixed parts of the request, read_manifest on JSON bodies built here, and check() with a
 * FakeClient in place of the network. The ManifestTest cases share one key and one signature, made
 * once for the suite, because read_manifest refuses a signature field that is not in minisign's
 * form. Refusals sit in tables that pair a body or a reply with the exact Error, so a change in
 * which rule answers shows up as a failing row.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "update/test_support.h"

namespace kestrin::update {
namespace {

using testing::FakeClient;
using testing::MinisignKey;
using testing::Reply;

TEST(Rfc3339, AcceptsExactlyTheDateTimeForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Many refused rows sit just past a limit that an accepted row touches: second 60 passes and 61
  // does not, the offset -23:59 passes and +24:00 does not, 29 February passes in 2000 and fails
  // in 1900. Lower-case "t" and "z" count as valid. In the row whose year starts with a full-width
  // digit, that digit is several bytes long, so only ASCII digits may pass.
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", true},  // a leap year
      {"2000-02-29T00:00:00Z", true},  // divisible by 400
      {"2024-01-31T23:59:59z", true},
      {"2024-01-31t23:59:59Z", true},
      {"2016-12-31T23:59:60Z", true},  // a leap second
      {"2024-05-01T10:20:30.5Z", true},
      {"2024-05-01T10:20:30.123456789+02:00", true},
      {"2024-05-01T10:20:30-23:59", true},
      {"0000-01-01T00:00:00+00:00", true},

      {"", false},
      {"2024-05-01", false},
      {"2024-05-01T10:20:30", false},  // no offset
      {"2024-05-01 10:20:30Z", false},
      {"2024-05-01T10:20Z", false},
      {"2023-02-29T12:00:00Z", false},  // not a leap year
      {"1900-02-29T12:00:00Z", false},  // divisible by 100
      {"2024-04-31T12:00:00Z", false},
      {"2024-00-10T12:00:00Z", false},
      {"2024-13-10T12:00:00Z", false},
      {"2024-05-00T12:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T10:60:00Z", false},
      {"2024-05-01T10:20:61Z", false},
      {"2024-05-01T10:20:30.Z", false},
      {"2024-05-01T10:20:30,5Z", false},
      {"2024-05-01T10:20:30+24:00", false},
      {"2024-05-01T10:20:30+02:60", false},
      {"2024-05-01T10:20:30+0200", false},
      {"2024-05-01T10:20:30+02", false},
      {"2024-05-01T10:20:30ZZ", false},
      {"2024-05-01T10:20:30Z ", false},
      {" 2024-05-01T10:20:30Z", false},
      {"24-05-01T10:20:30Z", false},
      {"+2024-05-01T10:20:30Z", false},
      {"2024-5-01T10:20:30Z", false},
      {"2024-05-01T1:20:30Z", false},
      {"2024/05/01T10:20:30Z", false},
      {"２024-05-01T10:20:30Z", false},
  };
  for (const Case& c : cases) {
    // The quotes around the text make a leading or trailing space visible in the failure message.
    EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(CheckRequest, NamesTheEndpointAndTheProgram) {
  EXPECT_EQ(manifest_url("kestrin.test"), "https://kestrin.test/desktop/latest.json");
  EXPECT_EQ(user_agent("0.1.3", "linux-x86_64"), "Kestrin/0.1.3 (linux-x86_64)");
#if defined(__linux__) && defined(__x86_64__)
  // kTarget depends on the platform of the build, so its value can be pinned only under the
  // matching #if.
  EXPECT_EQ(kTarget, "linux-x86_64");
#endif
  const http::ClientOptions options = check_client_options();
  // The HTTP limit and the reader's limit must stay the same number. With a smaller one here, a
  // manifest that read_manifest accepts could never arrive.
  EXPECT_EQ(options.max_body_bytes, kMaxManifestBytes);
  EXPECT_GT(options.max_redirects, 0);
}

// One real minisign signature for the manifests below (its bytes are not checked here).
class ManifestTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since each key and signature needs the external
  // minisign program. The ASSERT on ok() returns before sign() is reached with an unusable key.
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    ASSERT_TRUE(key_->ok()) << "the minisign program is needed (Debian package minisign)";
    // The signed bytes and the version 0.2.0 in the comment need not fit the manifests: the tests
    // below put this same signature beside versions such as 0.1.2 and 9.0.0.
    signature_ = new std::string(key_->sign("package", testing::minisign_comment("0.2.0")));
    ASSERT_FALSE(signature_->empty());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete signature_;
  }

  static std::string signature() { return *signature_; }

  // A manifest with the given version and a platforms entry for `target`.
  static std::string platforms_manifest(const std::string& version,
                                        const std::string& target = std::string(kTarget),
                                        const std::string& url = "https://dl.kestrin.test/k.tgz") {
    // The arguments are pasted into the JSON without escaping, so a caller must pass text that is
    // already valid inside a JSON string. The second entry has the signature "s", which
    // parse_signature refuses because its length is not a multiple of 4; a manifest that is still
    // accepted shows that entries for other targets are not held to that rule.
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2024-05-01T10:20:30Z",)" +
           R"("platforms":{")" + target + R"(":{"url":")" + url + R"(","signature":")" +
           signature() + R"("},"darwin-x86_64":{"url":"https://x.test/m","signature":"s"}}})";
  }

 private:
  // Both pointers are null until SetUpTestSuite has run, so signature() may be called only from
  // test bodies, not from constants at file scope.
  static inline MinisignKey* key_ = nullptr;
  static inline std::string* signature_ = nullptr;
};

TEST_F(ManifestTest, ReadsThePlatformEntry) {
  // The leading "v" goes in here and must be gone from the version that comes out.
  const auto m = read_manifest(platforms_manifest("v0.2.0"), kTarget);
  ASSERT_TRUE(m) << to_string(m.error());
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2024-05-01T10:20:30Z");
  EXPECT_EQ(m->url, "https://dl.kestrin.test/k.tgz");
  EXPECT_EQ(m->signature, signature());
}

TEST_F(ManifestTest, ReadsTheTopLevelPackage) {
  // Without a "platforms" member the top-level url and signature are used. The unknown member
  // "extra" is ignored whatever its shape, "%20" stays as written, and absent notes and pub_date
  // give empty optionals instead of an error.
  const std::string body = R"({"version":"0.2.0","url":"https://dl.kestrin.test/a%20b.tgz",)"
                           R"("signature":")" +
                           signature() + R"(","extra":[1,{"x":null}]})";
  const auto m = read_manifest(body, kTarget);
  ASSERT_TRUE(m) << to_string(m.error());
  EXPECT_EQ(m->url, "https://dl.kestrin.test/a%20b.tgz");
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
}

TEST_F(ManifestTest, RefusesAnythingElse) {
  const std::string sig = signature();
  // A complete, valid entry, used twice in the "target twice" row so that the repetition is the
  // only thing wrong there.
  const std::string good_entry = R"({"url":"https://d.test/p","signature":")" + sig + R"("})";
  struct Case {
    std::string name;
    std::string body;
    Error error;
  };
  // Wrong structure, a missing, repeated or mistyped member and a bad date give kManifest, while a
  // well-formed string with an unusable value gets the error of its own field. "platforms decide
  // over url" has an empty platforms object beside a good top-level url: the reader must not fall
  // back to the latter. In "url with a tab" the C++ text holds a backslash and a "t", which the
  // JSON reader turns into a real tab.
  const Case cases[] = {
      {"empty", "", Error::kManifest},
      {"not an object", "[]", Error::kManifest},
      {"trailing bytes", platforms_manifest("0.2.0") + "x", Error::kManifest},
      {"no version", R"({"url":"https://d.test/p","signature":")" + sig + R"("})",
       Error::kManifest},
      {"version a number", R"({"version":2,"url":"https://d.test/p","signature":")" + sig + R"("})",
       Error::kManifest},
      {"version twice",
       R"({"version":"0.2.0","version":"0.3.0","url":"https://d.test/p",)"
       R"("signature":")" +
           sig + R"("})",
       Error::kManifest},
      {"notes not a text",
       R"({"version":"0.2.0","notes":null,"url":"https://d.test/p",)"
       R"("signature":")" +
           sig + R"("})",
       Error::kManifest},
      {"pub_date not a date",
       R"({"version":"0.2.0","pub_date":"yesterday",)"
       R"("url":"https://d.test/p","signature":")" +
           sig + R"("})",
       Error::kManifest},
      {"pub_date a number",
       R"({"version":"0.2.0","pub_date":1714558830,)"
       R"("url":"https://d.test/p","signature":")" +
           sig + R"("})",
       Error::kManifest},
      {"no entry for the target", platforms_manifest("0.2.0", "linux-aarch64"), Error::kManifest},
      {"platforms not an object", R"({"version":"0.2.0","platforms":[]})", Error::kManifest},
      {"platforms decide over url",
       R"({"version":"0.2.0","platforms":{},"url":"https://d.test/p","signature":")" + sig +
           R"("})",
       Error::kManifest},
      {"target twice",
       R"({"version":"0.2.0","platforms":{")" + std::string(kTarget) + R"(":)" + good_entry +
           R"(,")" + std::string(kTarget) + R"(":)" + good_entry + "}}",
       Error::kManifest},
      {"entry without url",
       R"({"version":"0.2.0","platforms":{")" + std::string(kTarget) + R"(":{"signature":")" + sig +
           R"("}}})",
       Error::kManifest},
      {"entry without signature",
       R"({"version":"0.2.0","platforms":{")" + std::string(kTarget) +
           R"(":{"url":"https://d.test/p"}}})",
       Error::kManifest},
      {"no url", R"({"version":"0.2.0","signature":")" + sig + R"("})", Error::kManifest},
      {"no signature", R"({"version":"0.2.0","url":"https://d.test/p"})", Error::kManifest},
      {"bad version", platforms_manifest("0.2"), Error::kBadVersion},
      {"http url", platforms_manifest("0.2.0", std::string(kTarget), "http://d.test/p"),
       Error::kPackageUrl},
      {"relative url", platforms_manifest("0.2.0", std::string(kTarget), "/p.tgz"),
       Error::kPackageUrl},
      {"url with a user", platforms_manifest("0.2.0", std::string(kTarget), "https://u:p@d.test/p"),
       Error::kPackageUrl},
      {"url with a space", platforms_manifest("0.2.0", std::string(kTarget), "https://d.test/a b"),
       Error::kPackageUrl},
      {"url with a tab", platforms_manifest("0.2.0", std::string(kTarget), "https://d.test/a\\tb"),
       Error::kPackageUrl},
      {"file url", platforms_manifest("0.2.0", std::string(kTarget), "file:///etc/passwd"),
       Error::kPackageUrl},
      {"signature not minisign",
       R"({"version":"0.2.0","url":"https://d.test/p",)"
       R"("signature":"c2lnbmF0dXJl"})",
       Error::kSignatureFormat},
  };
  for (const Case& c : cases) {
    const auto m = read_manifest(c.body, kTarget);
    // An ASSERT, because error() on the next line has a meaning only for a failed result; it ends
    // the whole table at the first body that is wrongly accepted.
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name << ": " << to_string(m.error());
  }
}

TEST_F(ManifestTest, RefusesAnOverlongBody) {
  std::string body = platforms_manifest("0.2.0");
  // The insertion point is just before the closing brace, so the body stays well-formed JSON with
  // one more unknown member. The padding alone is kMaxManifestBytes long, which puts the total
  // over the limit and leaves the length as the only reason to refuse.
  body.insert(body.size() - 1, R"(,"pad":")" + std::string(kMaxManifestBytes, 'x') + "\"");
  const auto m = read_manifest(body, kTarget);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), Error::kManifest);
}

// The target is written out instead of taken from kTarget, so the tests of check() give the same
// result on every build platform.
const CheckSettings kSettings{"kestrin.test", "0.1.3", "linux-x86_64"};

TEST_F(ManifestTest, CheckSendsOneGetWithItsHeaders) {
  // A 204 ends the check without a body to read, so the test needs no manifest.
  FakeClient client({204, ""});
  ASSERT_TRUE(check(client, kSettings));
  ASSERT_EQ(client.requests().size(), 1u);
  // The copy keeps the reference r valid whether requests() returns a reference or a temporary.
  const std::vector<http::Request> requests = client.requests();
  const http::Request& r = requests.front();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "https://kestrin.test/desktop/latest.json");
  EXPECT_FALSE(r.body);
  EXPECT_EQ(testing::header(r, "Accept"), "application/json");
  EXPECT_EQ(testing::header(r, "User-Agent"), "Kestrin/0.1.3 (linux-x86_64)");
}

TEST_F(ManifestTest, CheckOutcomes) {
  struct Case {
    std::string name;
    Reply reply;
    // Holds either the outcome of a successful check or its error; the loop below picks its
    // assertions by the alternative that is set.
    std::variant<CheckOutcome, Error> expected;
  };
  const std::string target = "linux-x86_64";
  const Update newer{"0.2.0", "https://dl.kestrin.test/k.tgz", signature()};
  // The running version is 0.1.3. "0.1.3+7" is no update because build metadata does not count in
  // precedence, and "0.1.3-rc.1" none because a pre-release ranks below its release. The 204 row
  // carries a manifest for 9.0.0 to show that the body of a 204 is ignored. A 304 is an error, not
  // "no update", and both transport failures become kCheckRequest.
  const Case cases[] = {
      {"204", {204, platforms_manifest("9.0.0", target)}, CheckOutcome{NoUpdate{}}},
      {"newer", {200, platforms_manifest("0.2.0", target)}, CheckOutcome{newer}},
      {"newer with v", {200, platforms_manifest("vv0.2.0", target)}, CheckOutcome{newer}},
      {"203 is 2xx", {203, platforms_manifest("0.2.0", target)}, CheckOutcome{newer}},
      {"same", {200, platforms_manifest("0.1.3", target)}, CheckOutcome{NoUpdate{}}},
      {"same but build", {200, platforms_manifest("0.1.3+7", target)}, CheckOutcome{NoUpdate{}}},
      {"older", {200, platforms_manifest("0.1.2", target)}, CheckOutcome{NoUpdate{}}},
      {"pre-release of the running",
       {200, platforms_manifest("0.1.3-rc.1", target)},
       CheckOutcome{NoUpdate{}}},
      {"404", {404, ""}, Error::kCheckStatus},
      {"500", {500, ""}, Error::kCheckStatus},
      {"304", {304, ""}, Error::kCheckStatus},
      {"200 empty", {200, ""}, Error::kManifest},
      {"other target only", {200, platforms_manifest("0.2.0", "darwin-aarch64")}, Error::kManifest},
      {"transport", Reply::failing(http::Error::kConnect), Error::kCheckRequest},
      {"too large", Reply::failing(http::Error::kTooLarge), Error::kCheckRequest},
  };
  for (const Case& c : cases) {
    // A new client for each row, so that no reply or recorded request carries over.
    FakeClient client(c.reply);
    const auto outcome = check(client, kSettings);
    if (std::holds_alternative<Error>(c.expected)) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), std::get<Error>(c.expected)) << c.name;
    } else {
      ASSERT_TRUE(outcome) << c.name << ": " << to_string(outcome.error());
      EXPECT_EQ(*outcome, std::get<CheckOutcome>(c.expected)) << c.name;
    }
  }
}

TEST_F(ManifestTest, CheckRefusesUnusableSettings) {
  // Each row spoils one setting: a version with two parts, a host that is empty, has a path or has
  // capitals, and an empty target.
  const CheckSettings bad[] = {
      {"kestrin.test", "0.1", "linux-x86_64"},
      {"", "0.1.3", "linux-x86_64"},
      {"kestrin.test/evil", "0.1.3", "linux-x86_64"},
      {"Kestrin.Test", "0.1.3", "linux-x86_64"},
      {"kestrin.test", "0.1.3", ""},
  };
  for (const CheckSettings& s : bad) {
    // The 204 would make the check succeed if it were sent, so a missing refusal cannot hide
    // behind a failed request.
    FakeClient client({204, ""});
    const auto outcome = check(client, s);
    ASSERT_FALSE(outcome) << s.root_host << " " << s.running_version;
    EXPECT_EQ(outcome.error(), Error::kConfig);
    // The settings must be refused before anything goes out, not after the reply.
    EXPECT_TRUE(client.requests().empty());
  }
}

}  // namespace
}  // namespace kestrin::update
