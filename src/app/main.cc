// The kestrin program: reads the command line, builds the application and hands the main thread
// to GTK's main loop. A later launch of the program while it runs is forwarded over the D-Bus
// session bus to the running instance (GtkApplication) and ends there.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/integration_facts.h"
#include "app/shell.h"
#include "base/log.h"
#include "http/client.h"
#include "http/http.h"
#include "http/proxy.h"
#include "kestrin/build_config.h"
#include "platform/desktop_identity.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "policy/command_line.h"
#include "policy/shell_rules.h"
#include "runtime/thread_pool.h"
#include "runtime/timers.h"
#include "state/runtime_state.h"

namespace kestrin::app {
namespace {

// Workers for blocking work: the network requests, the state files, the update's steps. Each
// task is one short step; nothing long-lived parks a worker and no worker waits for the main
// thread.
constexpr std::size_t kWorkers = 4;

policy::Hosts configured_hosts() {
  return policy::Hosts{.app = std::string(build_config::kAppHost),
                       .api = std::string(build_config::kApiHost),
                       .booking = std::string(build_config::kBookingHost),
                       .galleries = std::string(build_config::kGalleriesHost),
                       .sites = std::string(build_config::kSitesHost),
                       .root = std::string(build_config::kRootHost)};
}

struct Running {
  std::shared_ptr<Shell> shell;
  bool set_up = false;
};

// The activation token the later launch was started with (XDG_ACTIVATION_TOKEN, or
// DESKTOP_STARTUP_ID, in its environment), as GApplication passes it on in the launch's platform
// data; empty when none came.
std::string launch_activation_token(GApplicationCommandLine* command_line) {
  const platform::GVariantPtr data(g_application_command_line_get_platform_data(command_line));
  if (!data || !g_variant_is_of_type(data.get(), G_VARIANT_TYPE_VARDICT)) return {};
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const gchar* token = nullptr;
    if (g_variant_lookup(data.get(), key, "&s", &token) && token != nullptr) return token;
  }
  return {};
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // This process is the running instance: set up, with its own arguments as launch links.
    if (running.set_up) return 0;
    running.set_up = true;
    if (auto setup = running.shell->setup(); !setup) {
      std::fprintf(stderr, "Kestrin setup failed: %s\n", setup.error().c_str());
      return 1;
    }
    return 0;
  }
  int argc = 0;
  platform::GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
  running.shell->second_launch(args, launch_activation_token(command_line));
  return 0;
}

int run(int argc, char** argv) {
  // Standard output is the program's own (--version, --help, the self-check's lines); every log
  // line, GLib's and the libraries' included, goes to standard error.
  log::use_stderr();
  std::vector<std::string> args(argv, argv + argc);
  // --version, --help and unknown options: answered here, before the display or the bus.
  if (auto answer = policy::early_exit(args, build_config::kProductName, build_config::kVersion)) {
    std::fputs(answer->text.c_str(), answer->to_stderr ? stderr : stdout);
    return answer->status;
  }
  // The desktop integration report: also answered without reaching a running copy, with the
  // display when there is one.
  if (policy::integration_report_requested(args)) {
    const bool display = gtk_init_check(&argc, &argv) != FALSE;
    const std::string root = "https://" + std::string(build_config::kAppHost) + "/";
    return print_integration_report(
        sources_from_files(std::string(build_config::kVersion), std::string(build_config::kAppId),
                           root),
        display ? gdk_display_get_default() : nullptr,
        ConnectionCheck{.route = [](const std::string& url) { return http::route_for(url); },
                        .reachable = [](const std::string& url) { return http::reachable(url); }});
  }
  const bool smoke_test = policy::smoke_test_requested(args);

  // GTK needs the display; without one nothing can start, not even a forwarded launch.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("Kestrin startup failed: the display cannot be opened\n", stderr);
    return 1;
  }
  platform::use_desktop_identity(build_config::kAppId, build_config::kProductName);
  // In self-check mode the program runs beside a normal instance instead of reaching it.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                    (smoke_test ? G_APPLICATION_NON_UNIQUE : 0));
  const std::string app_id(build_config::kAppId);
  auto app =
      platform::GObjectPtr<GtkApplication>::adopt(gtk_application_new(app_id.c_str(), flags));
  if (!app) {
    std::fprintf(stderr, "Kestrin startup failed: invalid application identifier %s\n",
                 app_id.c_str());
    return 1;
  }

  auto state = std::make_shared<state::RuntimeState>(smoke_test);
  runtime::ThreadPool pool(kWorkers);
  runtime::Timers timers(pool);
  Running running;
  running.shell = std::make_shared<Shell>(
      app.get(), state, pool, timers,
      ShellConfig{.hosts = configured_hosts(), .app_id = app_id, .launch_args = args});
  platform::ScopedSignal command_line(app.get(), "command-line", G_CALLBACK(on_command_line),
                                      &running);

  platform::GErrorPtr error;
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, error.out())) {
    std::fprintf(stderr, "Kestrin startup failed: %s\n", error.message().data());
    return 1;
  }
  const int status = g_application_run(G_APPLICATION(app.get()), argc, argv);

  // The window goes away at once, and pending GIO and D-Bus calls and timers are cancelled;
  // then the workers stop. What they still post to the main thread never runs, and the parts
  // they reach are gone or hold them only weakly.
  command_line.disconnect();
  running.shell->shutdown();
  // The window leaves the screen now, not when the process ends.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  platform::close_main_thread_queue();
  http::cancel_all();
  timers.shutdown();
  pool.shutdown();
  const std::optional<std::string> restart = running.shell->restart_program();
  running.shell.reset();
  if (restart) {
    // An update was installed: the new version takes this process's place, as the running
    // instance (this one's bus name went with its connection).
    std::fflush(nullptr);
    const char* const program[] = {restart->c_str(), nullptr};
    ::execv(restart->c_str(), const_cast<char* const*>(program));
    std::fprintf(stderr, "Kestrin could not restart after the update: %s\n", std::strerror(errno));
  }
  return status;
}

}  // namespace
}  // namespace kestrin::app

int main(int argc, char** argv) { return kestrin::app::run(argc, argv); }
