// Spell checking of the page's text fields: which dictionaries to ask for, and the user's choice
// (Edit ▸ Check Spelling While Typing) as its small file in the data folder keeps it. Pure.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::policy {

// The dictionary names to ask for the user's languages, best first, from GLib's language names
// (g_get_language_names(), from LANGUAGE, LC_ALL, LC_MESSAGES and LANG: "de_DE.UTF-8", "de_DE",
// "de.UTF-8", "de", "C"): the codeset (".UTF-8") and the modifier ("@euro") removed, "C" and
// "POSIX" left out, each name once. A name that is not a language tag (letters, digits, '_' and
// '-', at most 32 of them, starting with a letter) is passed over: these come from the
// environment.
std::vector<std::string> spelling_languages(std::span<const std::string> language_names);

// Asked one at a time, in this order, when no dictionary of the user's languages is installed;
// the first one installed is used.
inline constexpr std::array<std::string_view, 3> kFallbackSpellingLanguages{"en_US", "en_GB", "en"};

// The file of the user's choice: "on\n" or "off\n". Reading is strict: exactly one of those
// (the line end may be missing); anything else is no choice (the default, on, stands).
std::optional<bool> read_spell_checking_choice(std::string_view text);
std::string write_spell_checking_choice(bool on);

}  // namespace kestrin::policy
