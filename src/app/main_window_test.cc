// The main window's hooks in a real window under a display: page dialogs by page, the flood
// limit, script access to the clipboard by page, and the recovery from a web process that ends.
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/asset_server.h"
#include "platform/gui_test_support.h"
#include "platform/testing/private_session.h"
#include "policy/test_hosts.h"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using platform::GObjectPtr;

// Private data and cache folders, read by GLib once: before any test runs.
class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = platform::testing::TempXdgHome::create("main-window");
    ASSERT_TRUE(home_.has_value());
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1), 0);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<platform::testing::TempXdgHome> home_;
};
[[maybe_unused]] const auto* const kPrivateFolders =
    ::testing::AddGlobalTestEnvironment(new PrivateFolders);

TEST(DialogBudget, AFewDialogsInAShortTimeThenNoneForTheDocument) {
  DialogBudget budget;
  const auto t0 = DialogBudget::Clock::now();
  EXPECT_TRUE(budget.allow(t0));
  EXPECT_TRUE(budget.allow(t0 + std::chrono::seconds(11)));  // the first one is out of the period
  EXPECT_TRUE(budget.allow(t0 + std::chrono::seconds(12)));
  EXPECT_TRUE(budget.allow(t0 + std::chrono::seconds(13)));
  EXPECT_FALSE(budget.allow(t0 + std::chrono::seconds(14)));  // a fourth within ten seconds
  EXPECT_FALSE(budget.allow(t0 + std::chrono::hours(1)));     // and none after that
  budget.reset();                                             // a new document
  EXPECT_TRUE(budget.allow(t0 + std::chrono::hours(1)));
}

class MainWindowTest : public platform::testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    static int serial = 0;
    const std::string id = "test.kestrin.MainWindowTest" + std::to_string(++serial);
    app_ = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
    ASSERT_TRUE(g_application_register(G_APPLICATION(app_.get()), nullptr, nullptr));
    data_dir_ = fs::path(g_get_user_data_dir()) / id;
    auto window = MainWindow::create(
        app_.get(), state_, pool_,
        MainWindowConfig{.hosts = policy::test_hosts(), .app_id = id, .data_dir = data_dir_},
        MainWindowEvents{});
    ASSERT_TRUE(window) << window.error();
    window_ = std::move(window).value();
    window_->show();
  }
  void TearDown() override {
    if (window_) window_->shutdown();
    window_.reset();
    pool_.shutdown();
  }

  WebKitWebView* view() { return window_->web_view(); }

  // The GTK dialogs over the window now.
  std::vector<GtkWidget*> dialogs() {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found.push_back(GTK_WIDGET(item->data));
      }
    }
    g_list_free(toplevels);
    return found;
  }

  // While a script runs, each dialog that appears is answered `response`; the answers given.
  std::string run_answering(const std::string& body, gint response, int* shown) {
    struct Answerer {
      MainWindowTest* test;
      gint response;
      int* shown;
    } answerer{this, response, shown};
    const guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answerer*>(data);
          for (GtkWidget* dialog : a->test->dialogs()) {
            ++*a->shown;
            gtk_dialog_response(GTK_DIALOG(dialog), a->response);
          }
          return G_SOURCE_CONTINUE;
        },
        &answerer);
    std::string result = run_js(view(), body);
    g_source_remove(source);
    return result;
  }

  std::shared_ptr<state::RuntimeState> state_ = std::make_shared<state::RuntimeState>(false);
  runtime::ThreadPool pool_{1};
  GObjectPtr<GtkApplication> app_;
  fs::path data_dir_;
  std::shared_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, PagesOutsideTheAppGetNoDialogsAndNoClipboard) {
  ASSERT_TRUE(load_html_and_wait(view(), "<p>booking</p>", "https://book.kestrin.test/bookings/1"));
  int shown = 0;
  // alert returns, confirm answers false, prompt answers null: nothing is shown.
  EXPECT_EQ(run_answering("const out = [];"
                          "for (let i = 0; i < 500; ++i) {"
                          "  out.push(String(alert('a')), confirm('b'), prompt('c', 'd'));"
                          "}"
                          "return [out.length, out.slice(0, 3), new Set(out.map(String)).size];",
                          GTK_RESPONSE_OK, &shown),
            "[1500,[\"undefined\",false,null],3]");
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(
      webkit_settings_get_javascript_can_access_clipboard(webkit_web_view_get_settings(view())));
  // App pages and the packaged pages may use the clipboard from scripts.
  ASSERT_TRUE(load_html_and_wait(view(), "<p>app</p>", "https://app.kestrin.test/app/"));
  EXPECT_TRUE(
      webkit_settings_get_javascript_can_access_clipboard(webkit_web_view_get_settings(view())));
  ASSERT_TRUE(load_and_wait(view(), platform::asset_uri("index.html")));
  EXPECT_TRUE(
      webkit_settings_get_javascript_can_access_clipboard(webkit_web_view_get_settings(view())));
}

TEST_F(MainWindowTest, AppPagesGetTheirDialogsUntilTheyFloodThem) {
  ASSERT_TRUE(load_html_and_wait(view(), "<p>app</p>", "https://app.kestrin.test/app/"));
  int shown = 0;
  EXPECT_EQ(run_answering("return [confirm('one?'), prompt('name?', 'kestrin')];", GTK_RESPONSE_OK,
                          &shown),
            "[true,\"kestrin\"]");
  EXPECT_EQ(shown, 2);
  // A third is still shown; after that the page gets none, however it asks.
  shown = 0;
  EXPECT_EQ(run_answering("const out = [];"
                          "for (let i = 0; i < 20; ++i) out.push(confirm('again?'));"
                          "return out.filter(Boolean).length;",
                          GTK_RESPONSE_OK, &shown),
            "1");
  EXPECT_EQ(shown, 1);
  // A new document starts again.
  ASSERT_TRUE(load_html_and_wait(view(), "<p>app</p>", "https://app.kestrin.test/app/next"));
  shown = 0;
  EXPECT_EQ(run_answering("return confirm('new page?');", GTK_RESPONSE_CANCEL, &shown), "false");
  EXPECT_EQ(shown, 1);
}

TEST_F(MainWindowTest, TheShellsOwnNavigationClosesAnOpenDialog) {
  ASSERT_TRUE(load_html_and_wait(view(), "<p>app</p>", "https://app.kestrin.test/app/"));
  // The page waits in confirm(); the shell navigates meanwhile.
  webkit_web_view_evaluate_javascript(view(), "document.title = String(confirm('stay?'));", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(run_until([&] { return !dialogs().empty(); }));
  window_->show_offline_page();
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(run_until([&] {
    const char* uri = webkit_web_view_get_uri(view());
    return uri && std::string(uri) == platform::asset_uri("index.html") &&
           !webkit_web_view_is_loading(view());
  }));
}

// The window's address is the committed document's: a page still loading does not change it
// (the sign-in card is placed by it).
TEST_F(MainWindowTest, TheAddressIsTheCommittedDocuments) {
  ASSERT_TRUE(load_html_and_wait(view(), "<p>app</p>", "https://app.kestrin.test/app/"));
  EXPECT_EQ(window_->address(), "https://app.kestrin.test/app/");
  webkit_web_view_load_uri(view(), "https://book.kestrin.test/never-answers");
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "https://book.kestrin.test/never-answers");
  EXPECT_EQ(window_->address(), "https://app.kestrin.test/app/");
  webkit_web_view_stop_loading(view());
}

TEST_F(MainWindowTest, AWebProcessThatEndsAgainSoonLeavesTheOfflinePage) {
  ASSERT_TRUE(load_html_and_wait(view(), "<p>app</p>", "https://app.kestrin.test/app/heavy"));
  const auto ended = [&] {
    bool terminated = false;
    platform::ScopedSignal watch(
        view(), "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
          *static_cast<bool*>(data) = true;
        }),
        &terminated);
    webkit_web_view_terminate_web_process(view());
    return run_until([&] { return terminated; });
  };
  // The first time the page is loaded again.
  ASSERT_TRUE(ended());
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "https://app.kestrin.test/app/heavy");
  // Again soon after: the offline page instead.
  ASSERT_TRUE(ended());
  EXPECT_TRUE(run_until([&] {
    const char* uri = webkit_web_view_get_uri(view());
    return uri && std::string(uri) == platform::asset_uri("index.html");
  }));
}

}  // namespace
}  // namespace kestrin::app
