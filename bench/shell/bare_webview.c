/* The baseline: one GtkWindow (1280x860) holding one WebKitWebView, nothing else. It loads the
 * packaged offline page through its own kestrin-asset: scheme handler, which reads the files
 * from the assets folder given as the first argument. An optional second argument is an address
 * to load instead (the idle reference on a service page). */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *content_type_of(const char *name) {
  if (g_str_has_suffix(name, ".html")) return "text/html; charset=utf-8";
  if (g_str_has_suffix(name, ".js")) return "text/javascript; charset=utf-8";
  if (g_str_has_suffix(name, ".png")) return "image/png";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer assets_dir) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  while (*path == '/') path++;
  char *file = g_build_filename((const char *)assets_dir, path, NULL);
  char *data = NULL;
  gsize size = 0;
  GError *error = NULL;
  if (strstr(path, "..") || !g_file_get_contents(file, &data, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type_of(path));
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 2 && argc != 3) {
    g_printerr("usage: %s ASSETS_DIR [URL]\n", argv[0]);
    return 2;
  }
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "kestrin-asset", serve, g_strdup(argv[1]),
                                         g_free);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "kestrin-asset");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* The load starts before the window is shown, in the same order as in the shell. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           argc == 3 ? argv[2] : "kestrin-asset://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
