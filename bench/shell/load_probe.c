/* LD_PRELOAD interposer: wraps webkit_web_view_load_uri, watches the view's "load-changed"
 * signal and, at the first WEBKIT_LOAD_FINISHED in the process, writes the CLOCK_MONOTONIC
 * time (seconds, as text), the view's address and "ok" or "failed" (whether "load-failed" came
 * first) to the file named by $BENCH_LOAD_STAMP. Nothing is compiled into the
 * measured program; the same probe serves both programs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static int stamped;
static int connected;
static int failed;

static gboolean on_load_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri,
                               GError *error, gpointer data) {
  (void)view;
  (void)event;
  (void)uri;
  (void)error;
  (void)data;
  failed = 1;
  return FALSE;
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || stamped) return;
  stamped = 1;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char *path = getenv("BENCH_LOAD_STAMP");
  if (!path) return;
  FILE *f = fopen(path, "w");
  if (!f) return;
  const char *uri = webkit_web_view_get_uri(view);
  fprintf(f, "%ld.%09ld %s %s\n", (long)now.tv_sec, now.tv_nsec, uri ? uri : "-",
          failed ? "failed" : "ok");
  fclose(f);
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static void (*real)(WebKitWebView *, const gchar *);
  if (!real)
    real = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!connected) {
    connected = 1;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  }
  real(view, uri);
}
