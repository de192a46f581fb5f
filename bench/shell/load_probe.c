/* LD_PRELOAD interposer writing a start-up timeline of a WebKitGTK program to the file named by
 * $BENCH_LOAD_STAMP, one line per event: the CLOCK_MONOTONIC time in seconds, the event, and
 * its detail.
 *
 *   load-uri URI          webkit_web_view_load_uri was called
 *   started URI           the view's "load-changed" events (committed, finished likewise)
 *   failed URI            "load-failed"
 *   first-draw URI        the first "draw" of the view after each committed load
 *   mapped -              the view's first "map"
 *   check-start -         curl_easy_perform was called (the shell's reachability check)
 *   check-end CODE        and returned CODE
 *   linked -              the program's libraries are loaded (the probe's constructor)
 *   gtk-init -            gtk_init / gtk_init_check returned
 *   registered -          g_application_register returned (the D-Bus session bus answered)
 *   menu -                gtk_application_set_menubar returned
 *   context -             webkit_web_context_new_with_website_data_manager returned
 *   window -              gtk_application_window_new returned
 *   shown -               the first gtk_widget_show_all returned
 *
 * Nothing is compiled into the measured program; the same probe serves both programs. A line is
 * written whole with one write() on a file opened for appending, so lines from several threads
 * do not mix. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static int connected;
static int drawn_since_commit = 1;

static void stamp(const char *event, const char *detail) {
  const char *path = getenv("BENCH_LOAD_STAMP");
  if (!path) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[4096];
  int n = snprintf(line, sizeof line, "%ld.%09ld %s %s\n", (long)now.tv_sec, now.tv_nsec, event,
                   detail && *detail ? detail : "-");
  if (n <= 0) return;
  if ((size_t)n >= sizeof line) n = sizeof line - 1;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line, (size_t)n);
  (void)written;
  close(fd);
}

static gboolean on_load_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri,
                               GError *error, gpointer data) {
  (void)view;
  (void)event;
  (void)error;
  (void)data;
  stamp("failed", uri);
  return FALSE;
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  static const char *names[] = {"started", "redirected", "committed", "finished"};
  if ((unsigned)event >= sizeof names / sizeof names[0]) return;
  if (event == WEBKIT_LOAD_COMMITTED) drawn_since_commit = 0;
  stamp(names[event], webkit_web_view_get_uri(view));
}

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  (void)cr;
  (void)data;
  if (!drawn_since_commit) {
    drawn_since_commit = 1;
    stamp("first-draw", webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget)));
  }
  return FALSE;
}

static void on_map(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  static int mapped;
  if (!mapped) {
    mapped = 1;
    stamp("mapped", NULL);
  }
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static void (*real)(WebKitWebView *, const gchar *);
  if (!real)
    real = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!connected) {
    connected = 1;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), NULL);
    g_signal_connect(view, "map", G_CALLBACK(on_map), NULL);
  }
  stamp("load-uri", uri);
  real(view, uri);
}

/* Only the program itself stamps: the subreaper above it and its WebKit processes inherit
 * the environment (and must not call into GLib here: the subreaper does not load it). */
__attribute__((constructor)) static void on_loaded(void) {
  const char *self = program_invocation_short_name;
  if (strcmp(self, "subreaper") == 0) return;
  if (strncmp(self, "WebKit", 6) == 0) {
    unsetenv("BENCH_LOAD_STAMP");
    return;
  }
  stamp("linked", NULL);
}

gboolean gtk_init_check(int *argc, char ***argv) {
  static gboolean (*real)(int *, char ***);
  if (!real) real = (gboolean(*)(int *, char ***))dlsym(RTLD_NEXT, "gtk_init_check");
  gboolean ok = real(argc, argv);
  stamp("gtk-init", NULL);
  return ok;
}

void gtk_init(int *argc, char ***argv) {
  static void (*real)(int *, char ***);
  if (!real) real = (void (*)(int *, char ***))dlsym(RTLD_NEXT, "gtk_init");
  real(argc, argv);
  stamp("gtk-init", NULL);
}

gboolean g_application_register(GApplication *application, GCancellable *cancellable,
                                GError **error) {
  static gboolean (*real)(GApplication *, GCancellable *, GError **);
  if (!real)
    real = (gboolean(*)(GApplication *, GCancellable *, GError **))dlsym(
        RTLD_NEXT, "g_application_register");
  gboolean ok = real(application, cancellable, error);
  stamp("registered", NULL);
  return ok;
}

void gtk_application_set_menubar(GtkApplication *application, GMenuModel *menubar) {
  static void (*real)(GtkApplication *, GMenuModel *);
  if (!real)
    real = (void (*)(GtkApplication *, GMenuModel *))dlsym(RTLD_NEXT,
                                                           "gtk_application_set_menubar");
  real(application, menubar);
  stamp("menu", NULL);
}

WebKitWebContext *webkit_web_context_new_with_website_data_manager(
    WebKitWebsiteDataManager *manager) {
  static WebKitWebContext *(*real)(WebKitWebsiteDataManager *);
  if (!real)
    real = (WebKitWebContext * (*)(WebKitWebsiteDataManager *))
        dlsym(RTLD_NEXT, "webkit_web_context_new_with_website_data_manager");
  WebKitWebContext *context = real(manager);
  stamp("context", NULL);
  return context;
}

GtkWidget *gtk_application_window_new(GtkApplication *application) {
  static GtkWidget *(*real)(GtkApplication *);
  if (!real)
    real = (GtkWidget * (*)(GtkApplication *)) dlsym(RTLD_NEXT, "gtk_application_window_new");
  GtkWidget *window = real(application);
  stamp("window", NULL);
  return window;
}

void gtk_widget_show_all(GtkWidget *widget) {
  static void (*real)(GtkWidget *);
  static int shown;
  if (!real) real = (void (*)(GtkWidget *))dlsym(RTLD_NEXT, "gtk_widget_show_all");
  real(widget);
  if (!shown) {
    shown = 1;
    stamp("shown", NULL);
  }
}

/* libcurl's CURLcode is an int-sized enum; the probe does not need curl's headers. */
int curl_easy_perform(void *handle) {
  static int (*real)(void *);
  if (!real) real = (int (*)(void *))dlsym(RTLD_NEXT, "curl_easy_perform");
  if (!real) return 2; /* CURLE_FAILED_INIT */
  stamp("check-start", NULL);
  int code = real(handle);
  char text[16];
  snprintf(text, sizeof text, "%d", code);
  stamp("check-end", text);
  return code;
}
