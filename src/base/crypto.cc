/*
 * Wraps libsodium for unpadded URL-safe Base64, SHA-256 and random numbers. Functions that call
 * into the library first go through ensure_initialized(), so callers need no set-up step of their
 * own. Random tokens are built from the other two parts: random bytes, then encoded.
 */
#include "base/crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace kestrin::crypto {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init fails only when the system has no usable random source; nothing secure can
    // be done without one.
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  ensure_initialized();
  // The library's length counts a terminating NUL: one byte "f" needs 3, for "Zg" and the NUL, and
  // the result is cut to 2.
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64url_decode(std::string_view text) {
  ensure_initialized();
  // A remainder of one character cannot come from any byte sequence.
  if (text.size() % 4 == 1) return std::nullopt;
  // Rounded up so that it always suffices: 43 characters give 10 * 3 + 3 = 33 bytes of room for
  // the 32 they decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, the library does not fail on trailing characters it cannot decode
  // but stops at them, so the end has to be compared too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, kVariant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  ensure_initialized();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

void random_bytes(std::span<std::uint8_t> out) {
  ensure_initialized();
  randombytes_buf(out.data(), out.size());
}

std::uint32_t random_below(std::uint32_t bound) {
  if (bound == 0) return 0;
  ensure_initialized();
  // Not a plain remainder, which would favour the low numbers for bounds that do not divide 2^32.
  return randombytes_uniform(bound);
}

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  return base64url_encode(bytes);
}

}  // namespace kestrin::crypto
