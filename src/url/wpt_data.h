// Loading of the web-platform-tests URL data, shared by the conformance test and the benchmark.
#pragma once

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace kestrin::url {

namespace wpt_detail {

inline bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of the "\uXXXX" escape starting at text[i], or -1 when there is none.
inline long escape_value(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) return -1;
    const char c = text[k];
    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

}  // namespace wpt_detail

// The data holds lone UTF-16 surrogates ("\uD800"), which JSON parsers for UTF-8 reject. A
// browser turns them into U+FFFD before the string reaches the URL parser; so does this.
inline std::string replace_lone_surrogates(const std::string& text) {
  using wpt_detail::escape_value;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const long v = escape_value(text, i);
    if (v < 0) {
      out += text[i];
      out += text[i + 1];  // another escape, possibly "\\"
      ++i;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      const long low = escape_value(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);  // a valid pair
        i += 11;
        continue;
      }
      out += "\\uFFFD";
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

// The parsed data file: an array of comment strings and case objects. A discarded value when
// the file cannot be read or parsed.
inline nlohmann::json load_wpt_url_data(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nlohmann::json(nlohmann::json::value_t::discarded);
  std::stringstream raw;
  raw << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(raw.str()), nullptr, false);
}

}  // namespace kestrin::url
