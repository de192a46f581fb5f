#include "policy/spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::policy {
namespace {

TEST(SpellingLanguages, FromGLibsLanguageNames) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases = {
      {"one locale, as GLib spells it out",
       {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"},
       {"de_DE", "de"}},
      {"LANGUAGE with several, in the user's order",
       {"pt_BR", "pt", "en_GB", "en", "C"},
       {"pt_BR", "pt", "en_GB", "en"}},
      {"a modifier goes, the territory stays",
       {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"},
       {"sr_RS", "sr"}},
      {"the C and POSIX locales name no language", {"C.UTF-8", "C", "POSIX"}, {}},
      {"nothing at all", {}, {}},
      {"names that are no language tag are passed over",
       {"", ".UTF-8", "@euro", "../../etc", "en US", "1de", "x/y", std::string(33, 'a'), "fr_FR"},
       {"fr_FR"}},
      {"each name once", {"en_US", "en_US.UTF-8", "en_US@euro", "en"}, {"en_US", "en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(spelling_languages(c.names), c.languages);
  }
}

TEST(SpellCheckingChoice, ReadStrictlyAndWrittenBack) {
  struct Case {
    std::string_view text;
    std::optional<bool> choice;
  };
  const std::vector<Case> cases = {
      {"on\n", true},
      {"off\n", false},
      {"on", true},
      {"off", false},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"On\n", std::nullopt},
      {"on\n\n", std::nullopt},
      {" on\n", std::nullopt},
      {"on \n", std::nullopt},
      {"on\r\n", std::nullopt},
      {"true\n", std::nullopt},
      {"1\n", std::nullopt},
      {"off\non\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(read_spell_checking_choice(c.text), c.choice);
  }
  for (const bool on : {true, false}) {
    EXPECT_EQ(read_spell_checking_choice(write_spell_checking_choice(on)), on);
  }
}

}  // namespace
}  // namespace kestrin::policy
