// Where downloads go: the naming and reservation rules on their own, then real WebKit downloads
// started by a page into a temporary Downloads folder (those need a display: without DISPLAY a
// private Xvfb is started; when none can be had, they are skipped).
#include "app/downloads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/gui_test_support.h"
#include "policy/download_names.h"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using platform::GObjectPtr;

const std::string kFallback(policy::kFallbackDownloadName);

TEST(ChooseDownloadName, ProposalFirstThenTheAddress) {
  struct Case {
    std::optional<std::string> proposed;
    std::string address;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", "https://app.kestrin.test/files/other.pdf", "report.pdf"},
      // Only the last component of the proposal counts.
      {"exports/2024/report.pdf", "https://app.kestrin.test/x", "report.pdf"},
      {".env", "https://app.kestrin.test/x", "env"},
      {"a:b\\c", "https://app.kestrin.test/x", "abc"},
      // No proposal, an empty one, one that cleans up to nothing, one that is not UTF-8, and one
      // that is the fallback name itself: the address decides.
      {std::nullopt, "https://app.kestrin.test/files/Quarterly%20report.pdf",
       "Quarterly report.pdf"},
      {"", "https://app.kestrin.test/files/a.txt", "a.txt"},
      {". . .", "https://app.kestrin.test/files/a.txt", "a.txt"},
      {"exports/", "https://app.kestrin.test/files/a.txt", "a.txt"},
      {"caf\xe9.txt", "https://app.kestrin.test/files/b.txt", "b.txt"},
      {kFallback, "https://app.kestrin.test/files/c.txt", "c.txt"},
      // Addresses that give nothing usable.
      {std::nullopt, "https://app.kestrin.test/files/", kFallback},
      {"", "blob:https://app.kestrin.test/6f1c1a9e-3b7e-4c55-9d0e-2f3a4b5c6d7e", kFallback},
      {std::nullopt, "data:text/plain,hello", kFallback},
      {std::nullopt, "not an address", kFallback},
      // A proposal the web view made from a data: address is used as it is.
      {"plain,hello", "data:text/plain,hello", "plain,hello"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> proposed =
        c.proposed ? std::optional<std::string_view>(*c.proposed) : std::nullopt;
    EXPECT_EQ(choose_download_name(proposed, c.address, 234), c.expected)
        << "proposed " << (c.proposed ? "\"" + *c.proposed + "\"" : "none") << ", address "
        << c.address;
  }
}

// A sequence of requests and finished reports against one reservation map and one folder whose
// entries the table lists.
struct Step {
  enum Kind { kRequest, kFinish, kFileAppears } kind;
  std::string address;
  std::optional<std::string> proposed;  // kRequest: the web view's proposal
  // kRequest: the destination; kFinish: the reservation taken ("" = none); kFileAppears: the
  // name of the new entry.
  std::string expected;
};

struct Scenario {
  const char* what;
  std::set<std::string> existing;  // names in the folder at the start
  std::vector<Step> steps;
};

constexpr char kFolder[] = "/home/user/Downloads";
constexpr std::int64_t kPid = 4242;
constexpr char kReport[] = "https://app.kestrin.test/files/report";
constexpr char kOther[] = "https://app.kestrin.test/files/other";
constexpr char kBlob1[] = "blob:https://app.kestrin.test/0b7e2d1c-1111-4a2b-8c3d-4e5f60718293";
constexpr char kBlob2[] = "blob:https://app.kestrin.test/0b7e2d1c-2222-4a2b-8c3d-4e5f60718293";

std::string at(std::string_view name) { return std::string(kFolder) + "/" + std::string(name); }

TEST(ReserveDownload, NamesAreUniqueAgainstFilesAndReservationsUntilFinished) {
  using K = Step::Kind;
  const Scenario scenarios[] = {
      {"numbering against existing files",
       {"report (2).pdf"},
       {{K::kRequest, kReport, "report.pdf", at("report.pdf")},
        {K::kFinish, kReport, {}, at("report.pdf")},
        {K::kFileAppears, {}, {}, "report.pdf"},
        {K::kRequest, kReport, "report.pdf", at("report (3).pdf")},
        {K::kFinish, kReport, {}, at("report (3).pdf")}}},
      {"two requests of one address in flight get different names and release in order",
       {},
       {{K::kRequest, kReport, "report.pdf", at("report.pdf")},
        {K::kRequest, kReport, "report.pdf", at("report (2).pdf")},
        {K::kFinish, kReport, {}, at("report.pdf")},
        {K::kFinish, kReport, {}, at("report (2).pdf")},
        {K::kFinish, kReport, {}, ""}}},
      {"a reservation of another address takes the name too",
       {},
       {{K::kRequest, kReport, "a.txt", at("a.txt")},
        {K::kRequest, kOther, "a.txt", at("a (2).txt")},
        {K::kFinish, kReport, {}, at("a.txt")},
        // Released, and no file was written (the download failed): the name is free again.
        {K::kRequest, kOther, "a.txt", at("a.txt")},
        {K::kFinish, kOther, {}, at("a (2).txt")},
        {K::kFinish, kOther, {}, at("a.txt")}}},
      {"blob downloads without a usable name",
       {},
       {{K::kRequest, kBlob1, "", at(kFallback)},
        {K::kRequest, kBlob2, std::nullopt, at(kFallback + " (2)")},
        {K::kFinish, kBlob2, {}, at(kFallback + " (2)")},
        {K::kFinish, kBlob1, {}, at(kFallback)}}},
      {"the address's own name",
       {},
       {{K::kRequest, "https://app.kestrin.test/files/Quarterly%20report.pdf", std::nullopt,
         at("Quarterly report.pdf")}}},
      {"a folder or any other entry takes a name as a file does",
       {"notes.", "notes. (2)"},
       {{K::kRequest, kReport, "notes.", at("notes. (3)")}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    std::set<std::string> existing;
    for (const std::string& name : scenario.existing) existing.insert(at(name));
    const PathExists exists = [&](const std::string& path) { return existing.count(path) > 0; };
    DownloadReservations reserved;
    for (const Step& step : scenario.steps) {
      switch (step.kind) {
        case K::kRequest: {
          const std::optional<std::string_view> proposed =
              step.proposed ? std::optional<std::string_view>(*step.proposed) : std::nullopt;
          EXPECT_EQ(reserve_download(reserved, kFolder, proposed, step.address, exists, kPid),
                    step.expected);
          break;
        }
        case K::kFinish:
          EXPECT_EQ(release_download(reserved, step.address).value_or(""), step.expected);
          break;
        case K::kFileAppears:
          existing.insert(at(step.expected));
          break;
      }
    }
  }
}

TEST(ReserveDownload, FinishedDownloadsLeaveNoReservationBehind) {
  DownloadReservations reserved;
  const PathExists nothing = [](const std::string&) { return false; };
  reserve_download(reserved, kFolder, "a.txt", kReport, nothing, kPid);
  reserve_download(reserved, kFolder, "b.txt", kOther, nothing, kPid);
  reserve_download(reserved, kFolder, "c.txt", kReport, nothing, kPid);
  EXPECT_EQ(reserved.size(), 2u);
  EXPECT_EQ(release_download(reserved, kReport), at("a.txt"));
  EXPECT_EQ(release_download(reserved, kOther), at("b.txt"));
  EXPECT_EQ(reserved.count(kOther), 0u) << "an emptied queue stays in the map";
  EXPECT_EQ(release_download(reserved, kReport), at("c.txt"));
  EXPECT_TRUE(reserved.empty());
  EXPECT_EQ(release_download(reserved, kReport), std::nullopt);
}

TEST(ReserveDownload, EverythingTakenFallsBackToTheProcessIdWithoutAsking) {
  DownloadReservations reserved;
  std::vector<std::string> asked;
  const PathExists everything = [&](const std::string& path) {
    asked.push_back(path);
    return true;
  };
  EXPECT_EQ(reserve_download(reserved, kFolder, "report.pdf", kReport, everything, kPid),
            at("report (4242).pdf"));
  EXPECT_EQ(asked.size(), 9999u);
  EXPECT_EQ(asked.back(), at("report (9999).pdf"));
  // A folder given with a trailing slash gives the same paths.
  EXPECT_EQ(reserve_download(
                reserved, std::string(kFolder) + "/", "x", kReport,
                [](const std::string&) { return false; }, kPid),
            at("x"));
}

// Real downloads: a page in a web view of its own context clicks download links; the Downloads
// folder is a temporary one and revealing is recorded.
class DownloadsTest : public platform::testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    std::string tmpl = (fs::temp_directory_path() / "kestrin-downloads-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    folder_ = root_ / "Downloads";
    fs::create_directory(folder_);
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), nullptr)));
    downloads_ = std::make_unique<Downloads>(
        context_.get(), state_,
        DownloadsDesktop{.folder = [this] { return folder_setting_; },
                         .reveal = [this](const std::string& path) { revealed_.push_back(path); },
                         .cancel = nullptr});
    // Connected after the Downloads' own handler, so it sees each download after it.
    started_ = platform::ScopedSignal(context_.get(), "download-started",
                                      G_CALLBACK(&DownloadsTest::on_started), this);
    ASSERT_TRUE(load_html_and_wait(view_.get(), "<!doctype html><title>downloads</title>",
                                   "https://app.kestrin.test/app/"));
  }

  void TearDown() override {
    started_.disconnect();
    downloads_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // Clicks a link to `href` (or to a new blob holding `blob_text`) with the download attribute
  // `name`, as a page script does.
  void click_download(const std::string& href, const std::string& name) {
    EXPECT_EQ(run_js(view_.get(), "const a = document.createElement('a'); a.href = " + href +
                                      "; a.download = " + quoted(name) +
                                      "; document.body.append(a); a.click(); a.remove();"
                                      "return 'clicked';"),
              "\"clicked\"");
  }
  void download_data(const std::string& text, const std::string& name) {
    click_download(quoted("data:text/plain," + text), name);
  }
  void download_blob(const std::string& text, const std::string& name) {
    click_download("URL.createObjectURL(new Blob([" + quoted(text) + "]))", name);
  }

  bool wait_finished(std::size_t count) {
    return run_until([&] { return finished_ >= count; });
  }

  std::set<std::string> folder_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::string read(const fs::path& path) {
    // Through a string stream: a string built from stream iterators makes GCC 12 warn wrongly
    // (-Wrestrict, GCC bug 105329) in optimised builds.
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }

  bool no_reservations() {
    return state_->downloads.with([](const DownloadReservations& r) { return r.empty(); });
  }

  // Called for each download after the Downloads' own handler.
  std::function<void(WebKitDownload*)> on_created_destination;

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  fs::path root_;
  fs::path folder_;
  std::optional<std::string> folder_setting_;  // set by each test
  std::vector<std::string> revealed_;
  std::size_t finished_ = 0;
  std::size_t failed_ = 0;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<Downloads> downloads_;

 private:
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "created-destination",
                     G_CALLBACK(+[](WebKitDownload* d, const gchar*, gpointer self) {
                       auto* test = static_cast<DownloadsTest*>(self);
                       if (test->on_created_destination) test->on_created_destination(d);
                     }),
                     data);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer self) {
                       ++static_cast<DownloadsTest*>(self)->failed_;
                     }),
                     data);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer self) {
                       ++static_cast<DownloadsTest*>(self)->finished_;
                     }),
                     data);
  }

  platform::ScopedSignal started_;
};

TEST_F(DownloadsTest, SavesUnderUniqueNamesAndRevealsEachFile) {
  folder_setting_ = folder_.string();
  std::ofstream(folder_ / "report.txt") << "kept";
  // A dangling symbolic link takes its name as well: nothing may be written through it.
  fs::create_symlink(root_ / "elsewhere.txt", folder_ / "linked.txt");

  download_data("first", "report.txt");
  download_blob("second", "linked.txt");
  // A name with characters that mean something in an address is a plain file name here.
  download_data("third", "a%20b #1.txt");
  download_blob("fourth", "");
  ASSERT_TRUE(wait_finished(4));

  EXPECT_EQ(failed_, 0u);
  EXPECT_EQ(folder_names(), (std::set<std::string>{"report.txt", "report (2).txt", "linked.txt",
                                                   "linked (2).txt", "a%20b #1.txt", kFallback}));
  EXPECT_EQ(read(folder_ / "report.txt"), "kept");
  EXPECT_EQ(read(folder_ / "report (2).txt"), "first");
  EXPECT_EQ(read(folder_ / "linked (2).txt"), "second");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.txt"));
  EXPECT_EQ(read(folder_ / "a%20b #1.txt"), "third");
  EXPECT_EQ(read(folder_ / kFallback), "fourth");
  const std::set<std::string> revealed(revealed_.begin(), revealed_.end());
  EXPECT_EQ(revealed_.size(), 4u);
  EXPECT_EQ(revealed,
            (std::set<std::string>{
                (folder_ / "report (2).txt").string(), (folder_ / "linked (2).txt").string(),
                (folder_ / "a%20b #1.txt").string(), (folder_ / kFallback).string()}));
  EXPECT_TRUE(no_reservations());
}

TEST_F(DownloadsTest, AFailedDownloadReleasesItsNameAndRevealsNothing) {
  folder_setting_ = folder_.string();
  on_created_destination = [](WebKitDownload* download) { webkit_download_cancel(download); };
  download_data("cancelled", "report.txt");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(failed_, 1u);
  EXPECT_EQ(revealed_, std::vector<std::string>{});
  EXPECT_TRUE(no_reservations());
}

TEST_F(DownloadsTest, NoDownloadsFolderRefusesTheDownload) {
  fs::create_symlink(folder_, root_ / "link-to-folder");
  std::ofstream(root_ / "a-file") << "not a folder";
  struct Case {
    std::optional<std::string> setting;
    bool saved;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {(root_ / "missing").string(), false},
      {(root_ / "a-file").string(), false},
      // A link to a folder is a folder.
      {(root_ / "link-to-folder").string(), true},
  };
  std::size_t started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("no folder"));
    folder_setting_ = c.setting;
    revealed_.clear();
    download_data("x", "refused.txt");
    ASSERT_TRUE(wait_finished(++started));
    EXPECT_EQ(fs::exists(folder_ / "refused.txt"), c.saved);
    EXPECT_EQ(revealed_.size(), c.saved ? 1u : 0u);
    EXPECT_TRUE(no_reservations());
  }
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_EQ(read(root_ / "a-file"), "not a folder");
}

TEST_F(DownloadsTest, AnExistingFileIsNeverOverwrittenEvenWhenEveryNameIsTaken) {
  folder_setting_ = folder_.string();
  std::ofstream(folder_ / "full.txt") << "original";
  for (int n = 2; n <= 9999; ++n) {
    std::ofstream(folder_ / ("full (" + std::to_string(n) + ").txt"));
  }
  const fs::path by_pid = folder_ / ("full (" + std::to_string(::getpid()) + ").txt");
  std::ofstream(by_pid) << "original";

  download_data("replacement", "full.txt");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(failed_, 1u);
  EXPECT_EQ(read(by_pid), "original");
  EXPECT_EQ(read(folder_ / "full.txt"), "original");
  EXPECT_EQ(revealed_, std::vector<std::string>{});
  EXPECT_TRUE(no_reservations());
}

TEST_F(DownloadsTest, ADownloadOutlivingTheHandlerReachesNothingOfIt) {
  folder_setting_ = folder_.string();
  on_created_destination = [this](WebKitDownload*) { downloads_.reset(); };
  download_data("late", "late.txt");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(read(folder_ / "late.txt"), "late");
  EXPECT_EQ(revealed_, std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrin::app
