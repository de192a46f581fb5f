// The find bar over a real web view under a display: the status it shows for a known page, Next
// and Previous moving the page's selection around the page's end, a search that starts from the
// top whatever was selected, the page changing between steps, and what closes the bar.
#include "app/find_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui_test_support.h"

namespace kestrin::app {
namespace {

using platform::GObjectPtr;

TEST(FindStatusText, SaysWhereTheCurrentMatchIs) {
  constexpr auto none = std::nullopt;
  const auto status = [](bool searching, std::optional<std::uint32_t> total, bool over_limit,
                         std::optional<std::uint32_t> position) {
    FindStatus s;
    s.searching = searching;
    s.total = total;
    s.over_limit = over_limit;
    s.position = position;
    return s;
  };
  struct Case {
    FindStatus status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {status(false, none, false, none), ""},
      {status(false, 3, false, 1), ""},       // no search text: nothing is said
      {status(true, none, false, none), ""},  // not counted yet
      {status(true, 0, false, none), "No matches"},
      {status(true, 12, false, 3), "3 of 12"},
      {status(true, 12, false, none), "12 matches"},
      {status(true, 1, false, none), "1 match"},
      {status(true, 1, false, 1), "1 of 1"},
      {status(true, none, true, none), "More than 1000 matches"},
      {status(true, none, true, 4), "More than 1000 matches"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_status_text(c.status), c.text);
  }
}

constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><title>find</title><body>"
    "<p id=one>An <span id=a1>Apple</span> a day</p>"
    "<p id=two>keeps the <span id=a2>apple</span> grower</p>"
    "<p id=three>in <span id=a3>APPLE</span> country. Pear.</p>"
    "<textarea id=field>nothing to find here</textarea>";

class FindBarTest : public platform::testing::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    bar_ = std::make_unique<FindBar>(view_.get());
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(column), bar_->widget());
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_.get()), column);
    gtk_window_set_default_size(window_.get(), 800, 600);
    gtk_widget_show_all(GTK_WIDGET(window_.get()));
    ASSERT_TRUE(load_html_and_wait(view_.get(), kPage, "https://find.test/"));
  }
  void TearDown() override {
    bar_.reset();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }

  // A key pressed in the window, as GTK delivers one from the display: the window's shortcuts
  // first, then the widget with the keyboard focus.
  void press(guint keyval, GdkModifierType modifiers = GdkModifierType{}) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  // Types `text` into the bar's field (as GTK's own field change does).
  void type(const char* text) { gtk_entry_set_text(bar_->entry_for_testing(), text); }

  bool status_is(const std::string& text) {
    return run_until([&] { return bar_->status_text() == text; });
  }

  // The id of the element holding the page's selection, "" when there is none.
  std::string selected() {
    return run_js(view_.get(),
                  "const s = getSelection();"
                  "if (!s.rangeCount || s.isCollapsed) return '';"
                  "const n = s.anchorNode;"
                  "return (n.nodeType === 1 ? n : n.parentElement).id;");
  }
  bool selected_is(const std::string& id) {
    return run_until([&] { return selected() == "\"" + id + "\""; });
  }

  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<FindBar> bar_;
};

TEST_F(FindBarTest, CountsAndStepsAroundThePage) {
  bar_->open();
  EXPECT_TRUE(bar_->is_open());
  EXPECT_EQ(gtk_window_get_focus(window_.get()), GTK_WIDGET(bar_->entry_for_testing()));
  type("apple");
  ASSERT_TRUE(status_is("1 of 3"));
  EXPECT_TRUE(selected_is("a1"));

  bar_->next();
  ASSERT_TRUE(status_is("2 of 3"));
  EXPECT_TRUE(selected_is("a2"));
  // Enter in the field: the next match; past the last one, the first again.
  press(GDK_KEY_Return);
  ASSERT_TRUE(status_is("3 of 3"));
  EXPECT_TRUE(selected_is("a3"));
  bar_->next();
  ASSERT_TRUE(status_is("1 of 3"));
  EXPECT_TRUE(selected_is("a1"));
  // Shift+Enter and Previous: back around the top.
  press(GDK_KEY_Return, GDK_SHIFT_MASK);
  ASSERT_TRUE(status_is("3 of 3"));
  EXPECT_TRUE(selected_is("a3"));
  bar_->previous();
  ASSERT_TRUE(status_is("2 of 3"));
  EXPECT_TRUE(selected_is("a2"));

  // The page gains a match meanwhile: counted again with the next step.
  run_js(view_.get(), "document.body.insertAdjacentHTML('beforeend', '<p id=a4>apple</p>');");
  bar_->next();
  ASSERT_TRUE(status_is("3 of 4"));

  type("pear");
  ASSERT_TRUE(status_is("1 of 1"));
  type("no such words");
  ASSERT_TRUE(status_is("No matches"));
  EXPECT_TRUE(gtk_style_context_has_class(
      gtk_widget_get_style_context(GTK_WIDGET(bar_->entry_for_testing())), GTK_STYLE_CLASS_ERROR));
  type("");
  ASSERT_TRUE(status_is(""));
}

// Whatever the page had selected, a new search starts at the top: the first match is "1 of N".
TEST_F(FindBarTest, ANewSearchStartsFromTheTop) {
  run_js(view_.get(),
         "const r = document.createRange(); r.selectNodeContents(document.getElementById('a3'));"
         "getSelection().removeAllRanges(); getSelection().addRange(r);");
  ASSERT_TRUE(selected_is("a3"));
  bar_->open();
  type("apple");
  ASSERT_TRUE(status_is("1 of 3"));
  EXPECT_TRUE(selected_is("a1"));
  // Find Next with the bar closed opens it and searches its text again, from the top.
  bar_->next();
  ASSERT_TRUE(status_is("2 of 3"));
  bar_->close();
  bar_->next();
  EXPECT_TRUE(bar_->is_open());
  ASSERT_TRUE(status_is("1 of 3"));
  EXPECT_TRUE(selected_is("a1"));
}

TEST_F(FindBarTest, ManyMatchesAreNotAllCounted) {
  std::string many = "<!doctype html><body><p>";
  for (std::uint32_t i = 0; i < FindBar::kMaxMatches + 50; ++i) many += "ab ";
  ASSERT_TRUE(load_html_and_wait(view_.get(), many, "https://find.test/many"));
  bar_->open();
  type("ab");
  EXPECT_TRUE(status_is("More than 1000 matches"));
}

TEST_F(FindBarTest, EscapeCloseAndANewDocumentEndTheSearch) {
  const auto closed_with_focus_on_the_page = [&] {
    return run_until([&] {
      return !bar_->is_open() && bar_->status_text().empty() &&
             gtk_window_get_focus(window_.get()) == GTK_WIDGET(view_.get());
    });
  };
  bar_->open();
  type("apple");
  ASSERT_TRUE(status_is("1 of 3"));
  press(GDK_KEY_Escape);
  EXPECT_TRUE(closed_with_focus_on_the_page());

  // Opened again: its text is kept, selected, and searched again.
  bar_->open();
  ASSERT_TRUE(status_is("1 of 3"));
  gint start = -1;
  gint end = -1;
  EXPECT_TRUE(
      gtk_editable_get_selection_bounds(GTK_EDITABLE(bar_->entry_for_testing()), &start, &end));
  EXPECT_EQ(end - start, 5);
  bar_->close();
  EXPECT_TRUE(closed_with_focus_on_the_page());

  bar_->open();
  ASSERT_TRUE(status_is("1 of 3"));
  ASSERT_TRUE(load_html_and_wait(view_.get(), kPage, "https://find.test/again"));
  EXPECT_TRUE(closed_with_focus_on_the_page());
}

}  // namespace
}  // namespace kestrin::app
