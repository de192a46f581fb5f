// Feeds arbitrary bytes to the minisign key and signature readers, twice: as the Base64 text the
// program is given, and Base64-encoded first, so that the fuzzer works on the files' own lines.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace {

void require(bool condition) {
  // Unlike assert, abort() also works in builds with NDEBUG, and the fuzzer records it as a crash.
  if (!condition) std::abort();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::size_t count_lines(std::string_view file) {
  std::size_t lines = 0;
  for (char c : file) lines += c == '\n';
  // Counts a last line without "\n" as well, as split_lines does: "a\nb" and "a\nb\n" both give 2.
  return lines + (!file.empty() && file.back() != '\n');
}

void check_signature(std::string_view text, std::string_view file) {
  const auto signature = kestrin::update::parse_signature(text);
  if (!signature) return;
  // An empty file means that the caller does not know the decoded text, so the count is skipped.
  require(file.empty() || count_lines(file) == 4);
  const std::string& comment = signature->trusted_comment;
  require(comment.size() <= kestrin::update::kMaxTrustedCommentLength);
  for (char c : comment) require(c == '\t' || static_cast<unsigned char>(c) >= 0x20);
  if (const auto version = kestrin::update::trusted_version(comment)) {
    require(comment.find("version:") != std::string::npos);
    // The version may be empty, as for a bare "version:", and front() must not be called then.
    require(version->empty() || version->front() != 'v');
  }
}

void check_key(std::string_view text, std::string_view file) {
  if (kestrin::update::parse_public_key(text)) require(file.empty() || count_lines(file) == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  require(ready);
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The raw input is itself the Base64 text here, so there is no file text to pass.
  check_key(raw, {});
  check_signature(raw, {});
  // With this encoding the outer Base64 is canonical, so mutations reach the line rules directly.
  const std::string encoded = base64(raw);
  check_key(encoded, raw);
  check_signature(encoded, raw);
  return 0;
}
