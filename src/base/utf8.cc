/*
 * Converts between UTF-8 bytes and code points. Decoding works one character at a time: the lead
 * byte sets how many bytes must follow and the range of the first of them, and decode_lossy
 * repeats this until the input ends. Encoding picks one to four bytes by the size of the value.
 */
#include "base/utf8.h"

#include <cstdint>

namespace kestrin::utf8 {

Decoded decode_next(std::string_view bytes, std::size_t& pos) {
  // The lead byte is consumed even when it is invalid, so every call advances and decode_lossy
  // ends.
  const auto lead = static_cast<unsigned char>(bytes[pos++]);
  if (lead < 0x80) {
    return {lead, true};
  }
  // The range a second byte may take narrows for E0, ED, F0 and F4, which rules out overlong
  // forms, surrogates and values above U+10FFFF at the earliest byte.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  int needed = 0;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) {
      lower = 0xA0;
    } else if (lead == 0xED) {
      upper = 0x9F;
    }
    needed = 2;
    code_point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) {
      lower = 0x90;
    } else if (lead == 0xF4) {
      upper = 0x8F;
    }
    needed = 3;
    code_point = lead & 0x07u;
  } else {
    // Reached for 80 to C1 and F5 to FF, which cannot start a character.
    return {kReplacement, false};
  }
  for (int i = 0; i < needed; ++i) {
    if (pos >= bytes.size()) {
      // A cut-off tail such as E2 82 gives one replacement, not two.
      return {kReplacement, false};
    }
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte < lower || byte > upper) {
      // The offending byte is not consumed; it starts the next character.
      return {kReplacement, false};
    }
    // Only the second byte has a narrowed range.
    lower = 0x80;
    upper = 0xBF;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = static_cast<char32_t>((code_point << 6) | (byte & 0x3Fu));
    ++pos;
  }
  return {code_point, true};
}

std::u32string decode_lossy(std::string_view bytes) {
  std::u32string out;
  // A character takes at least one byte, so this is enough room.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    out.push_back(decode_next(bytes, pos).code_point);
  }
  return out;
}

void append(std::string& out, char32_t c) {
  const auto byte = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
  const std::uint32_t v = c;
  if (v < 0x80) {
    byte(v);
  } else if (v < 0x800) {
    // U+00E9 becomes C3 A9.
    byte(0xC0 | (v >> 6));
    byte(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    byte(0xE0 | (v >> 12));
    byte(0x80 | ((v >> 6) & 0x3F));
    byte(0x80 | (v & 0x3F));
  } else {
    byte(0xF0 | (v >> 18));
    byte(0x80 | ((v >> 12) & 0x3F));
    byte(0x80 | ((v >> 6) & 0x3F));
    byte(0x80 | (v & 0x3F));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    append(out, c);
  }
  return out;
}

}  // namespace kestrin::utf8
