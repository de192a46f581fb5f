// A main window for the parts' unit tests (used by tests only): it records what it is asked,
// one line per call: "focus" or "focus <address>", "open <address>", "offline", "script" (or the
// name `describe_script` gives the script), "hide", "print".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_host.h"

namespace kestrin::app::testing {

class FakeWindow : public WindowHost {
 public:
  void focus(const std::optional<url::Url>& target) override {
    events.push_back("focus" + (target ? " " + target->href() : std::string()));
  }
  void open(const url::Url& target) override { events.push_back("open " + target.href()); }
  void show_offline_page() override { events.push_back("offline"); }
  bool showing_offline_page() const override { return offline; }
  std::optional<std::string> address() const override { return page; }
  void run_script(std::string_view script) override {
    events.push_back(describe_script ? describe_script(script) : std::string("script"));
  }
  void hide() override { events.push_back("hide"); }
  Result<void, std::string> print() override {
    events.push_back("print");
    if (print_fails) return Err{std::string("Print could not be opened.")};
    return {};
  }

  // The address of the page shown, and whether it is the offline page.
  std::optional<std::string> page;
  bool offline = false;
  bool print_fails = false;
  std::function<std::string(std::string_view script)> describe_script;
  std::vector<std::string> events;
};

}  // namespace kestrin::app::testing
