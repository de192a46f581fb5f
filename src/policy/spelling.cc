#include "policy/spelling.h"

#include <algorithm>

namespace kestrin::policy {
namespace {

constexpr std::size_t kMaxTagLength = 32;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_language_tag(std::string_view name) {
  if (name.empty() || name.size() > kMaxTagLength || !is_ascii_letter(name.front())) return false;
  return std::ranges::all_of(name, [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::vector<std::string> spelling_languages(std::span<const std::string> language_names) {
  std::vector<std::string> languages;
  for (const std::string& name : language_names) {
    std::string_view tag = name;
    // language[_territory][.codeset][@modifier]
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX" || !is_language_tag(tag)) continue;
    if (std::ranges::find(languages, tag) != languages.end()) continue;
    languages.emplace_back(tag);
  }
  return languages;
}

std::optional<bool> read_spell_checking_choice(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

std::string write_spell_checking_choice(bool on) { return on ? "on\n" : "off\n"; }

}  // namespace kestrin::policy
