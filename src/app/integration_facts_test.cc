// The pieces of the desktop integration report's facts that read what others answer: the
// notification server's replies and the program a desktop entry names.
#include "app/integration_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gobject_ptr.h"

namespace kestrin::app {
namespace {

using Server = policy::IntegrationFacts::NotificationServer;

platform::GVariantPtr variant(const char* text) {
  return platform::GVariantPtr(g_variant_ref_sink(g_variant_new_parsed(text)));
}

TEST(NotificationServerFacts, ReadsTheServersAnswers) {
  const auto information = variant("('gnome-shell', 'GNOME', '43.9', '1.2')");
  const auto capabilities = variant("(['actions', 'body', 'persistence'],)");
  const Server server = notification_server_facts(information.get(), capabilities.get());
  EXPECT_EQ(server.state, Server::State::kAnswered);
  EXPECT_EQ(server.name, "gnome-shell");
  EXPECT_EQ(server.vendor, "GNOME");
  EXPECT_EQ(server.version, "43.9");
  EXPECT_EQ(server.protocol_version, "1.2");
  EXPECT_EQ(server.capabilities, (std::vector<std::string>{"actions", "body", "persistence"}));

  // Capabilities that did not come, or came in another shape: none known.
  EXPECT_TRUE(notification_server_facts(information.get(), nullptr).capabilities.empty());
  const auto odd = variant("('actions',)");
  const Server without = notification_server_facts(information.get(), odd.get());
  EXPECT_EQ(without.state, Server::State::kAnswered);
  EXPECT_TRUE(without.capabilities.empty());

  // No answer, or one of another shape: there is no server to speak of.
  EXPECT_EQ(notification_server_facts(nullptr, capabilities.get()).state, Server::State::kNone);
  const auto short_answer = variant("('gnome-shell', 'GNOME', '43.9')");
  EXPECT_EQ(notification_server_facts(short_answer.get(), nullptr).state, Server::State::kNone);
}

TEST(InstalledProgram, FollowsTheEntrysExecToARealFile) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kestrin-facts-" + std::to_string(getpid()));
  fs::create_directories(folder / "bin");
  const fs::path program = folder / "bin" / "kestrin-facts-program";
  {
    std::FILE* file = std::fopen(program.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("#!/bin/sh\n", file);
    std::fclose(file);
  }
  fs::permissions(program, fs::perms::owner_all);
  fs::create_symlink(program, folder / "bin" / "kestrin-facts-link");
  const std::string real = fs::canonical(program).string();

  EXPECT_EQ(installed_program(program.string()), real);
  EXPECT_EQ(installed_program((folder / "bin" / "kestrin-facts-link").string()), real);
  const char* path = std::getenv("PATH");
  const std::string old_path = path != nullptr ? path : "";
  ASSERT_EQ(setenv("PATH", (folder / "bin").c_str(), 1), 0);
  EXPECT_EQ(installed_program("kestrin-facts-program"), real);
  EXPECT_EQ(installed_program("kestrin-facts-missing"), "");
  ASSERT_EQ(setenv("PATH", old_path.c_str(), 1), 0);
  EXPECT_EQ(installed_program((folder / "bin" / "missing").string()), "");
  EXPECT_EQ(installed_program(""), "");
  // A file that cannot be run is no program.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(installed_program(program.string()), "");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kestrin::app
