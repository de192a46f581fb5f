/* The baseline: one GtkWindow (1280x860 unless --size says otherwise) holding one WebKitWebView,
 * nothing else. It loads the
 * packaged offline page through its own kestrin-asset: scheme handler, which reads the files
 * from the assets folder given as the first argument. An optional second argument is an address
 * to load instead (a page of the service).
 *
 *   bare_webview ASSETS_DIR [URL] [OPTION...]
 *
 *   --size=WIDTHxHEIGHT           the window's size
 *
 * Options, for trying out settings (none is set by default):
 *   --hw-policy=always|on-demand|never     WebKitSettings hardware-acceleration-policy
 *   --overlay-scrolling=0|1       GtkSettings gtk-overlay-scrolling
 *   --animations=0|1              GtkSettings gtk-enable-animations
 *   --smooth-scrolling=0|1        WebKitSettings enable-smooth-scrolling */
#include <gtk/gtk.h>
#include <stdio.h>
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

static int window_width = 1280, window_height = 860;

static int apply_option(const char *option, WebKitSettings *settings) {
  const char *value = strchr(option, '=');
  if (!value) return 0;
  value++;
  if (g_str_has_prefix(option, "--size=")) {
    return sscanf(value, "%dx%d", &window_width, &window_height) == 2 && window_width > 0 &&
           window_height > 0;
  }
  if (g_str_has_prefix(option, "--hw-policy=")) {
    if (strcmp(value, "always") == 0)
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    else if (strcmp(value, "on-demand") == 0)
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    else if (strcmp(value, "never") == 0)
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    else
      return 0;
    return 1;
  }
  if (g_str_has_prefix(option, "--overlay-scrolling=")) {
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", atoi(value) != 0, NULL);
    return 1;
  }
  if (g_str_has_prefix(option, "--smooth-scrolling=")) {
    webkit_settings_set_enable_smooth_scrolling(settings, atoi(value) != 0);
    return 1;
  }
  if (g_str_has_prefix(option, "--animations=")) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", atoi(value) != 0, NULL);
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitSettings *settings = webkit_settings_new();
  const char *assets = NULL;
  const char *uri = "kestrin-asset://localhost/index.html";
  int positional = 0;
  for (int i = 1; i < argc; i++) {
    if (g_str_has_prefix(argv[i], "--")) {
      if (!apply_option(argv[i], settings)) {
        g_printerr("bare_webview: unknown option %s\n", argv[i]);
        return 2;
      }
    } else if (++positional == 1) {
      assets = argv[i];
    } else if (positional == 2) {
      uri = argv[i];
    }
  }
  if (positional < 1 || positional > 2) {
    g_printerr("usage: %s ASSETS_DIR [URL] [OPTION...]\n", argv[0]);
    return 2;
  }
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "kestrin-asset", serve, g_strdup(assets),
                                         g_free);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "kestrin-asset");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
  GtkWidget *view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* The load starts before the window is shown, in the same order as in the shell. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
