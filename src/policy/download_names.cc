#include "policy/download_names.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "base/utf8.h"

namespace kestrin::policy {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The White_Space property of the Unicode Character Database (PropList.txt).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string_view trim_white_space(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_white_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "%" and two hex digits become that byte; any other "%" stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int high = hex_value(s[i + 1]);
      const int low = hex_value(s[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string safe_download_name(std::string_view text, std::size_t max_bytes) {
  std::u32string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf8::decode_next(text, pos).code_point;
    if (!is_control(c) && c != U'/' && c != U':' && c != U'\\') {
      kept.push_back(c);
    }
  }

  // Leading dots and white space go until neither is left, so a name never starts with a dot
  // (no hidden files) and never is "." or ".." (the folder itself or its parent); names made
  // only of dots and spaces clean up to nothing.
  std::u32string_view name = trim_white_space(kept);
  while (!name.empty() && name.front() == U'.') {
    name.remove_prefix(std::min(name.find_first_not_of(U'.'), name.size()));
    name = trim_white_space(name);
  }
  if (name.empty()) {
    return std::string(kFallbackDownloadName);
  }
  name = name.substr(0, kMaxDownloadNameLength);
  std::string encoded = utf8::encode(name);
  // Whole characters come off the end until the name fits the file system.
  while (encoded.size() > max_bytes && !name.empty()) {
    name.remove_suffix(1);
    encoded = utf8::encode(name);
  }
  if (name.empty()) {
    return std::string(kFallbackDownloadName);
  }
  return encoded;
}

std::string download_name(const url::Url& u, std::size_t max_bytes) {
  if (u.scheme() == "blob") {
    return std::string(kFallbackDownloadName);
  }
  const auto& segments = u.path_segments();
  if (segments.empty()) {
    return std::string(kFallbackDownloadName);
  }
  return safe_download_name(percent_decode(segments.back()), max_bytes);
}

std::string unique_download_name(std::string_view name, const DownloadNameTaken& taken,
                                 std::int64_t process_id) {
  if (!taken(name)) {
    return std::string(name);
  }

  std::string_view stem = name;
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot != name.size() - 1) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }

  // One buffer for every candidate: the stem and " (" stay, the number and extension change.
  std::string candidate;
  candidate.reserve(stem.size() + extension.size() + 24);
  candidate.append(stem).append(" (");
  const std::size_t number_at = candidate.size();
  const auto with_number = [&](std::int64_t n) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
    candidate.resize(number_at);
    candidate.append(digits, written).append(")").append(extension);
  };
  for (std::int64_t n = 2; n <= 9999; ++n) {
    with_number(n);
    if (!taken(candidate)) {
      return candidate;
    }
  }
  with_number(process_id);
  return candidate;
}

}  // namespace kestrin::policy
