/*
 * Compares the packaged assets, and the answers given for their addresses, with values worked out
 * afresh from the source folder, the build tree and the built-in configuration. The catalog tests
 * check bytes, script hashes and the policy text, and the serve tests call serve_asset directly.
 * The web view tests then load the same addresses and ask the page which policy it is under. The
 * nonce differs per response, so the tests take it out of the answer and rebuild the whole
 * expected policy around it.
 */
#include "platform/asset_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "kestrin/build_config.h"
#include "platform/gui_test_support.h"

namespace kestrin::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Binary mode keeps the bytes of files such as icon.png unchanged. A file that cannot be opened
// reads as an empty string, so it shows up as a mismatch in the caller's comparison, not as an
// error here.
std::string read_source_asset(const std::string& name) {
  std::ifstream in(std::string(KESTRIN_ASSETS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A packaged file as the build packages it: from the build tree when it is made from a
// template, from assets/ otherwise.
std::string read_packaged_source(const std::string& name) {
  const std::filesystem::path generated =
      std::filesystem::path(KESTRIN_GENERATED_ASSETS_DIR) / name;
  // The template in assets/ decides, not the generated file: "bridge.js" is looked up as
  // "bridge.js.in". If the build left no output for a template, the result is empty and does not
  // fall back to assets/.
  if (std::filesystem::exists(std::filesystem::path(KESTRIN_ASSETS_DIR) / (name + ".in"))) {
    std::ifstream in(generated, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return read_source_asset(name);
}

// The names under which the files of assets/ are packaged (a template under its own name
// without ".in").
std::vector<std::string> packaged_names() {
  // The directory iterator promises no order, so a caller that compares lists has to sort the
  // names.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRIN_ASSETS_DIR)) {
    std::string name = entry.path().filename().string();
    // Cuts the three characters of ".in": "bridge.js.in" (12 characters) becomes "bridge.js" (9),
    // whose extension is then ".js".
    if (entry.path().extension() == ".in") name.resize(name.size() - 3);
    names.push_back(std::move(name));
  }
  return names;
}

// The hash covers the exact bytes of the script, so a changed line ending already gives another
// source. The 32-byte digest becomes 44 Base64 characters, and the single quotes belong to the
// policy syntax.
std::string hash_source(const std::string& text) {
  const crypto::Sha256Digest digest = crypto::sha256(text);
  GCharPtr encoded(g_base64_encode(digest.data(), digest.size()));
  return "'sha256-" + std::string(encoded.view()) + "'";
}

// Gives the text between "'nonce-" and the closing quote, so "'nonce-n0nce'" yields "n0nce". A
// policy without a nonce yields an empty string, which a caller has to rule out before using the
// result.
std::string nonce_of(const std::string& policy) {
  std::smatch match;
  static const std::regex nonce("'nonce-([A-Za-z0-9+/=]+)'");
  return std::regex_search(policy, match, nonce) ? match[1].str() : "";
}

TEST(AssetCatalog, ServesTheFilesOfTheAssetsFolderAsTheyAre) {
  for (const char* name : {"index.html", "offline.js", "icon.png"}) {
    SCOPED_TRACE(name);
    const std::optional<std::string> packaged = packaged_file(name);
    ASSERT_TRUE(packaged.has_value());
    EXPECT_EQ(*packaged, read_source_asset(name));
  }
  // Lookup is by exact name, with no path resolution: "../index.html" and "/index.html" find
  // nothing here, although an address with dot segments can still reach the page through
  // serve_asset.
  for (const char* name : {"", "missing.html", "../index.html", "/index.html", "x/index.html"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(packaged_file(name).has_value());
  }
}

TEST(AssetCatalog, HashesEveryPackagedScriptInNameOrder) {
  std::vector<std::string> expected;
  std::vector<std::string> scripts;
  for (const std::string& name : packaged_names()) {
    if (std::filesystem::path(name).extension() == ".js") scripts.push_back(name);
  }
  // The vectors are compared element by element, so the expected hashes have to be in file-name
  // order too.
  std::sort(scripts.begin(), scripts.end());
  for (const std::string& script : scripts)
    expected.push_back(hash_source(read_packaged_source(script)));
  // Keeps the comparison below from passing on two empty lists, and makes sure that both a
  // templated script and a plain one take part.
  ASSERT_THAT(scripts, ::testing::IsSupersetOf({"bridge.js", "offline.js"}));
  EXPECT_EQ(packaged_script_hashes(), expected);
}

// A template <name>.in is packaged as <name>: its text with every placeholder replaced by the
// built-in configuration, the same values the native rules are built from.
TEST(AssetCatalog, PackagesEveryTemplateConfiguredFromTheBuiltInConfiguration) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"@KESTRIN_APP_HOST@", build_config::kAppHost},
      {"@KESTRIN_API_HOST@", build_config::kApiHost},
      {"@KESTRIN_BOOKING_HOST@", build_config::kBookingHost},
      {"@KESTRIN_GALLERIES_HOST@", build_config::kGalleriesHost},
      {"@KESTRIN_SITES_HOST@", build_config::kSitesHost},
      {"@KESTRIN_ROOT_HOST@", build_config::kRootHost},
      {"@KESTRIN_APP_ID@", build_config::kAppId},
  };
  std::vector<std::string> templates;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRIN_ASSETS_DIR)) {
    if (entry.path().extension() == ".in") templates.push_back(entry.path().filename().string());
  }
  ASSERT_THAT(templates, ::testing::Contains("bridge.js.in"));
  for (const std::string& file : templates) {
    SCOPED_TRACE(file);
    const std::string name = file.substr(0, file.size() - 3);
    std::string expected = read_source_asset(file);
    for (const auto& [placeholder, value] : values) {
      // The search resumes behind the inserted value, so text that came from a value is not
      // scanned again for the same placeholder. With a match at 10 and a value of 5 characters, it
      // goes on at 15.
      for (auto at = expected.find(placeholder); at != std::string::npos;
           at = expected.find(placeholder, at + value.size())) {
        expected.replace(at, placeholder.size(), value);
      }
    }
    // A placeholder missing from the table above would stay in the expected text and could match a
    // packaged file with the same leftover; this check makes it fail.
    EXPECT_THAT(expected, Not(HasSubstr("@KESTRIN_")));
    EXPECT_EQ(packaged_file(name), expected);
    EXPECT_FALSE(packaged_file(file).has_value()) << "the template itself is packaged";
  }
}

// The bridge tests addresses against the configured hosts, each a quoted string literal; the
// packaged pages' policy admits it by its hash.
TEST(AssetCatalog, BridgeCarriesTheConfiguredHostsAndIsAdmittedByThePolicy) {
  const std::optional<std::string> bridge = packaged_file("bridge.js");
  ASSERT_TRUE(bridge.has_value());
  for (const std::string_view host :
       {build_config::kAppHost, build_config::kApiHost, build_config::kBookingHost,
        build_config::kGalleriesHost, build_config::kSitesHost, build_config::kRootHost}) {
    // The quotes make the whole literal match: without them, a host would also be found inside a
    // longer one that contains it.
    EXPECT_THAT(*bridge, HasSubstr("'" + std::string(host) + "'"));
  }
  const std::string app_host(build_config::kAppHost);
  for (const char* page : {"index.html", "bridge.js"}) {
    SCOPED_TRACE(page);
    const AssetResponse served = serve_asset(asset_uri(page), packaged_script_hashes(), app_host);
    EXPECT_EQ(served.status, 200u);
    // The hash is taken from the bridge's packaged bytes, not from the list passed in, so a stale
    // or missing entry shows. The leading space makes it a source of its own.
    EXPECT_THAT(served.policy, HasSubstr(" " + hash_source(*bridge)));
  }
  EXPECT_EQ(serve_asset(asset_uri("bridge.js"), {}, app_host).body, *bridge);
}

TEST(AssetCatalog, PolicyListsExactlyTheAllowedSources) {
  // Browsers that support nonces ignore 'unsafe-inline' in a directive that also has a nonce, so
  // the nonce decides which style elements apply.
  EXPECT_EQ(
      content_security_policy({"'sha256-AAA='", "'sha256-BBB='"}, "n0nce", "app.kestrin.test"),
      "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "
      "style-src 'self' 'unsafe-inline' 'nonce-n0nce'; img-src 'self' data:; "
      "connect-src https://app.kestrin.test");
  // With no hashes, script-src ends right after 'self', without a stray space before the
  // semicolon.
  EXPECT_EQ(content_security_policy({}, "x", "h"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-x'; "
            "img-src 'self' data:; connect-src https://h");
}

TEST(AssetServe, AnswersEveryAddressWithThePolicyAndAFreshNonce) {
  const std::vector<std::string> hashes = packaged_script_hashes();
  struct Case {
    std::string uri;
    unsigned status;
    std::string content_type;
  };
  // Dot segments are resolved before the lookup, so "x/../index.html" is found, but "%69" is not
  // decoded to "i" and gives 404. Another scheme, host or an added port also gives 404.
  const Case cases[] = {
      {asset_uri("index.html"), 200, "text/html; charset=utf-8"},
      {asset_uri("offline.js"), 200, "text/javascript; charset=utf-8"},
      {asset_uri("icon.png"), 200, "image/png"},
      {asset_uri("index.html?from=test#top"), 200, "text/html; charset=utf-8"},
      {asset_uri("missing.html"), 404, "text/plain; charset=utf-8"},
      {asset_uri(""), 404, "text/plain; charset=utf-8"},
      {asset_uri("x/../index.html"), 200, "text/html; charset=utf-8"},
      {asset_uri("%69ndex.html"), 404, "text/plain; charset=utf-8"},
      {"kestrin-asset://elsewhere/index.html", 404, "text/plain; charset=utf-8"},
      {"kestrin-asset://localhost:8080/index.html", 404, "text/plain; charset=utf-8"},
      {"https://localhost/index.html", 404, "text/plain; charset=utf-8"},
      {"not a url", 404, "text/plain; charset=utf-8"},
  };
  std::set<std::string> nonces;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const AssetResponse served = serve_asset(c.uri, hashes, "app.kestrin.test");
    EXPECT_EQ(served.status, c.status);
    EXPECT_EQ(served.content_type, c.content_type);
    const std::string nonce = nonce_of(served.policy);
    ASSERT_FALSE(nonce.empty());
    // Rebuilding the policy around the extracted nonce shows that nothing but the nonce varies,
    // for 404 answers as well.
    EXPECT_EQ(served.policy, content_security_policy(hashes, nonce, "app.kestrin.test"));
    nonces.insert(nonce);
  }
  // The set drops duplicates, so a nonce shared by two of the twelve answers would leave fewer
  // than twelve entries.
  EXPECT_EQ(nonces.size(), std::size(cases));
}

TEST(AssetServe, WritesTheResponseNonceIntoTheOfflinePageOnly) {
  const std::string source = read_source_asset("index.html");
  // Without the placeholder in the source, the check below that it is gone from the body would
  // prove nothing.
  ASSERT_THAT(source, HasSubstr("<style nonce=\"{{style-nonce}}\">"));
  const AssetResponse page = serve_asset(asset_uri("index.html"), {}, "app.kestrin.test");
  EXPECT_THAT(page.body, HasSubstr("<style nonce=\"" + nonce_of(page.policy) + "\">"));
  EXPECT_THAT(page.body, Not(HasSubstr("{{style-nonce}}")));
  const AssetResponse again = serve_asset(asset_uri("index.html"), {}, "app.kestrin.test");
  EXPECT_NE(nonce_of(page.policy), nonce_of(again.policy));
  EXPECT_EQ(serve_asset(asset_uri("offline.js"), {}, "h").body, read_source_asset("offline.js"));
}

// The policy as the page itself sees it, through the report of a violation.
class AssetServerTest : public testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    // Each test gets a new context because the scheme may be registered only once per context, and
    // registration comes before the view can load anything.
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    ASSERT_TRUE(install_asset_scheme(context_.get(), "app.kestrin.test"));
    view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), nullptr)));
  }

  // Inserts an inline script; the policy refuses it and reports the policy it applied.
  std::string policy_in_force() {
    // The listener is in place before the script is inserted, because the violation event is what
    // resolves the promise. String results of run_js arrive in double quotes, numbers without.
    return run_js(view_.get(),
                  "const report = new Promise((resolve) => document.addEventListener("
                  "    'securitypolicyviolation', (e) => resolve(e.originalPolicy)));"
                  "const script = document.createElement('script');"
                  "script.textContent = 'window.injected = true;';"
                  "document.body.appendChild(script);"
                  "const policy = await report;"
                  "return window.injected === true ? 'inline script ran' : policy;");
  }

  // Declared before view_, so the view's reference is dropped first when the fixture is destroyed.
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> view_;
};

TEST_F(AssetServerTest, OfflinePageRunsUnderThePolicyWithAFreshNoncePerLoad) {
  std::set<std::string> nonces;
  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(load_and_wait(view_.get(), asset_uri("index.html")));
    const std::string style_nonce =
        run_js(view_.get(), "return document.querySelector('style').nonce;");
    // Guards the next line, which strips the first and last character on the assumption that both
    // are quotes.
    ASSERT_THAT(style_nonce, StartsWith("\""));
    const std::string nonce = style_nonce.substr(1, style_nonce.size() - 2);
    // The nonce comes from the style element and the policy from the violation report, so equality
    // ties the page's body to the header it was served with.
    EXPECT_EQ(
        policy_in_force(),
        "\"" + content_security_policy(packaged_script_hashes(), nonce, "app.kestrin.test") + "\"");
    nonces.insert(nonce);
  }
  EXPECT_EQ(nonces.size(), 3u);
  // The page's own style sheet and script pass the policy.
  EXPECT_EQ(run_js(view_.get(), "return getComputedStyle(document.body).backgroundColor;"),
            "\"rgb(244, 246, 248)\"");
  // An image that was blocked or failed to decode would report a natural width of 0.
  EXPECT_EQ(run_js(view_.get(), "return document.querySelector('img').naturalWidth;"), "512");
  // The status text changes only if the page's own script was admitted and handles the click; the
  // escaped bytes are the UTF-8 form of the ellipsis.
  EXPECT_EQ(run_js(view_.get(),
                   "document.getElementById('retry').click();"
                   "return document.getElementById('status').textContent;"),
            "\"Connecting\xE2\x80\xA6\"");
  // A style element without the nonce does not apply.
  EXPECT_EQ(run_js(view_.get(),
                   "const style = document.createElement('style');"
                   "style.textContent = 'body { background: rgb(1, 2, 3) }';"
                   "document.head.appendChild(style);"
                   "return getComputedStyle(document.body).backgroundColor;"),
            "\"rgb(244, 246, 248)\"");
}

TEST_F(AssetServerTest, UnknownPathIsNotFound) {
  guint status = 0;
  // Connected before the load starts so that the event is not missed. The lambda captures nothing,
  // as a C callback requires, and gets the address of status as its user data.
  ScopedSignal finished(view_.get(), "load-changed",
                        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer out) {
                          // The signal fires for several stages of a load; only the final one is
                          // used, when the main resource has its response.
                          if (event != WEBKIT_LOAD_FINISHED) return;
                          WebKitWebResource* page = webkit_web_view_get_main_resource(view);
                          WebKitURIResponse* response = webkit_web_resource_get_response(page);
                          *static_cast<guint*>(out) = webkit_uri_response_get_status_code(response);
                        }),
                        &status);
  // A 404 answer still completes as a load, so the status code is what tells it from a found page.
  ASSERT_TRUE(load_and_wait(view_.get(), asset_uri("missing.html")));
  EXPECT_EQ(status, 404u);
}

}  // namespace
}  // namespace kestrin::platform
