// Base64url, SHA-256 and the operating system's secure random source, through libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrin::crypto {

// Base64 with the URL-safe alphabet of RFC 4648 ("-" and "_"), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Strict decoding of the same form: any character outside the alphabet, padding ("=")
// included, or a length that no encoding produces, gives nothing.
std::optional<std::string> base64url_decode(std::string_view text);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::string_view bytes);

// Fills `out` from the operating system's cryptographically secure random source.
void random_bytes(std::span<std::uint8_t> out);

// A number from 0 to `bound` - 1, uniformly (0 when `bound` is 0).
std::uint32_t random_below(std::uint32_t bound);

// 32 fresh random bytes as 43 characters of unpadded Base64url.
std::string random_token();

}  // namespace kestrin::crypto
