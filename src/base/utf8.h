// UTF-8 decoding and encoding. Characters are Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t code_point;  // U+FFFD when `valid` is false
  bool valid;
};

// Decodes the character that starts at `bytes[pos]` (pos < bytes.size()) and moves `pos` past
// it. An ill-formed sequence gives U+FFFD and consumes its maximal ill-formed subpart: the lead
// byte and the continuation bytes that could still have completed it (the replacement practice
// of the Unicode standard, which the WHATWG decoder follows).
Decoded decode_next(std::string_view bytes, std::size_t& pos);

// Every character of `bytes`, ill-formed sequences replaced by U+FFFD.
std::u32string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t code_point);

std::string encode(std::u32string_view text);

}  // namespace kestrin::utf8
