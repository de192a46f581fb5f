// minisign public keys and signatures, and the check of a package against them (Ed25519 and
// BLAKE2b-512 through libsodium).
//
// The built-in public key is the Base64 text of a minisign public key FILE:
//   "untrusted comment: <text>\n"
//   Base64("Ed" || key id (8 bytes) || Ed25519 public key (32 bytes)) "\n"
// A signature is the Base64 text of a whole .minisig file:
//   "untrusted comment: <text>\n"
//   Base64(algorithm || key id (8 bytes) || signature (64 bytes)) "\n"
//   "trusted comment: <text>\n"
//   Base64(global signature (64 bytes)) "\n"
// with algorithm "ED" (the signature covers the BLAKE2b-512 hash of the package) or the legacy
// "Ed" (it covers the package's bytes). The global signature covers the 64 signature bytes
// followed by the trusted comment's text, which binds that text to the package.
//
// Read strictly: Base64 with the standard alphabet and padding, nothing around it and nothing
// non-canonical; lines end with "\n" alone (no "\r"), the last one optionally; no empty, extra or
// missing line; comments of at most kMaxCommentLength bytes without control characters.
//
// Pure parsing; verify_package reads the package file. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/error.h"
#include "update/package.h"

namespace kestrin::update {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kMaxCommentLength = 1024;
inline constexpr std::size_t kMaxTrustedCommentLength = 8192;
// A legacy ("Ed") signature covers the package's bytes themselves, which Ed25519 needs in
// memory at once; larger packages must be signed prehashed ("ED").
inline constexpr std::uint64_t kMaxLegacyPackageBytes = 64 * 1024 * 1024;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm : std::uint8_t {
  kPrehashed,  // "ED": Ed25519 over BLAKE2b-512 of the package
  kLegacy,     // "Ed": Ed25519 over the package's bytes
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the Base64 text of a public key file; kPublicKey when it is anything else.
Result<PublicKey, Error> parse_public_key(std::string_view base64_text);

// Reads the Base64 text of a signature file; kSignatureFormat when it is anything else.
Result<Signature, Error> parse_signature(std::string_view base64_text);

// The value of the trusted comment's "version:" field, without leading "v" characters: the
// comment's tab-separated fields must hold exactly one that starts with "version:". Nothing
// when there is none, or more than one.
std::optional<std::string_view> trusted_version(std::string_view trusted_comment);

// Checks `package` against `signature` and `key`, in this order:
//  1. the signature's key id is the key's (kKeyMismatch);
//  2. the global signature covers the signature bytes and the trusted comment (kBadSignature);
//  3. the signature covers the package: Ed25519 over BLAKE2b-512 of the file, read in pieces,
//     or over its bytes for the legacy form (kBadSignature; kDownloadTooLarge for a legacy
//     signature over more than kMaxLegacyPackageBytes);
//  4. the trusted comment's version equals `expected_version` once leading "v" characters are
//     taken from both (kVersionMismatch).
// kPackageIo when the file cannot be read. Blocking (it reads the whole package).
Result<void, Error> verify_package(const Package& package, const PublicKey& key,
                                   const Signature& signature, std::string_view expected_version);

}  // namespace kestrin::update
