/*
 * Turns minisign key and signature texts into fixed-size structs and checks a package against them
 * with libsodium. Both parsers take the same path: the outer Base64 becomes the file's text,
 * split_lines cuts it into views, and the inner Base64 lines are decoded and measured before
 * copy_into takes their bytes. verify_package works on the parsed structs and reads the package in
 * pieces or whole, depending on the algorithm. It compares versions last, when both signatures
 * have verified.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/log.h"
#include "update/version.h"

namespace kestrin::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

// Longer Base64 texts are refused before decoding (a signature file is well below).
constexpr std::size_t kMaxBase64Length = 16 * 1024;

bool sodium_ready() {
  // A local static is initialised once even when several threads arrive together. sodium_init
  // returns 1 when the library was already set up, hence ">= 0".
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard Base64 with padding, decoded only when `text` is exactly the canonical encoding of
// the result: no white space, no missing or extra padding, no stray bits in the last character.
std::optional<std::string> decode_base64(std::string_view text) {
  // The longest signature file the later checks allow has lines of 1044, 101, 8210 and 89 bytes
  // with their newlines, 9444 in all. That is 12592 Base64 characters, below the limit of 16384;
  // raising a comment limit uses up this margin.
  if (text.empty() || text.size() > kMaxBase64Length || text.size() % 4 != 0) return std::nullopt;
  // Room for the case without padding: "QUI=" gets 3 bytes here, decodes to 2, and is cut to that
  // by the resize below.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on left-over
  // characters, so the comparison of end is what refuses them.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  // Re-encoding must give the same text back.
  std::string again(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(out.data()),
                    length, sodium_base64_VARIANT_ORIGINAL);
  again.pop_back();  // the terminating NUL
  if (again != text) return std::nullopt;
  return out;
}

// Splits a file's text into its lines: each ends with "\n", the last one optionally. Nothing
// when a line is empty or holds "\r" or another control character (a tab only where allowed).
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\nb" and "a\nb\n" both give
  // two lines, "a\n\n" is refused for its empty line, and an empty text gives no lines, which the
  // callers refuse by their count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.empty()) return std::nullopt;
    lines.push_back(line);
    // Must come before the remove_prefix: npos + 1 wraps to 0, and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A comment's text: no control characters but the tab, no DEL.
bool is_comment_text(std::string_view text, std::size_t max_length) {
  if (text.size() > max_length) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast, which would refuse UTF-8 comments.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

bool is_untrusted_comment_line(std::string_view line) {
  return line.starts_with(kUntrustedPrefix) &&
         is_comment_text(line.substr(kUntrustedPrefix.size()), kMaxCommentLength);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies exactly N bytes without looking at the length, so the caller must have checked that at
  // least N are there.
  std::memcpy(out.data(), bytes.data(), N);
}

// BLAKE2b-512 of the whole package, read in pieces.
Result<std::array<std::uint8_t, 64>, Error> hash_package(const Package& package) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint64_t offset = 0;
  // A read may return less than the buffer holds: only the *n bytes read are hashed, and the
  // offset moves on by as many. An empty package skips the loop and gives the hash of no bytes.
  while (offset < package.size()) {
    auto n = package.read_at(offset, buffer);
    if (!n) return Err{n.error()};
    crypto_generichash_update(&state, buffer.data(), *n);
    offset += *n;
  }
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

Result<std::vector<std::uint8_t>, Error> read_whole(const Package& package) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(package.size()));
  auto n = package.read_at(0, bytes);
  if (!n) return Err{n.error()};
  // Unlike hash_package, this makes a single read, so a short one is an error; otherwise the zero
  // bytes left at the end would be verified as part of the package.
  if (*n != bytes.size()) return Err{Error::kPackageIo};
  return bytes;
}

}  // namespace

Result<PublicKey, Error> parse_public_key(std::string_view base64_text) {
  const auto file = decode_base64(base64_text);
  if (!file) return Err{Error::kPublicKey};
  const auto lines = split_lines(*file);
  if (!lines || lines->size() != 2 || !is_untrusted_comment_line((*lines)[0])) {
    return Err{Error::kPublicKey};
  }
  const auto key = decode_base64((*lines)[1]);
  // 2 + 8 + 32 = 42 bytes. The exact size is what makes the two copies below fill their arrays and
  // leave nothing over.
  if (!key || key->size() != 2 + kKeyIdBytes + 32 || !key->starts_with("Ed")) {
    return Err{Error::kPublicKey};
  }
  PublicKey out;
  copy_into(out.key_id, std::string_view(*key).substr(2, kKeyIdBytes));
  copy_into(out.key, std::string_view(*key).substr(2 + kKeyIdBytes));
  return out;
}

Result<Signature, Error> parse_signature(std::string_view base64_text) {
  const auto file = decode_base64(base64_text);
  if (!file) return Err{Error::kSignatureFormat};
  const auto lines = split_lines(*file);
  if (!lines || lines->size() != 4 || !is_untrusted_comment_line((*lines)[0])) {
    return Err{Error::kSignatureFormat};
  }
  Signature out;
  const auto sig = decode_base64((*lines)[1]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + 64) return Err{Error::kSignatureFormat};
  // The two marks differ only in the case of the "D", so the comparison must stay case-sensitive.
  // The choice made here decides later whether the hash or the package's own bytes are verified.
  if (sig->starts_with("ED")) {
    out.algorithm = SignatureAlgorithm::kPrehashed;
  } else if (sig->starts_with("Ed")) {
    out.algorithm = SignatureAlgorithm::kLegacy;
  } else {
    return Err{Error::kSignatureFormat};
  }
  copy_into(out.key_id, std::string_view(*sig).substr(2, kKeyIdBytes));
  copy_into(out.signature, std::string_view(*sig).substr(2 + kKeyIdBytes));

  const std::string_view trusted = (*lines)[2];
  if (!trusted.starts_with(kTrustedPrefix) ||
      !is_comment_text(trusted.substr(kTrustedPrefix.size()), kMaxTrustedCommentLength)) {
    return Err{Error::kSignatureFormat};
  }
  out.trusted_comment = std::string(trusted.substr(kTrustedPrefix.size()));

  const auto global = decode_base64((*lines)[3]);
  if (!global || global->size() != 64) return Err{Error::kSignatureFormat};
  copy_into(out.global_signature, *global);
  return out;
}

std::optional<std::string_view> trusted_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  for (;;) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kVersionField)) {
      // A second version field makes the answer ambiguous, so neither is used. In
      // "timestamp:1\tversion:v0.2.0" the first field is passed over and the second gives "0.2.0".
      if (found) return std::nullopt;
      found = without_v(field.substr(kVersionField.size()));
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return found;
}

Result<void, Error> verify_package(const Package& package, const PublicKey& key,
                                   const Signature& signature, std::string_view expected_version) {
  if (!sodium_ready()) return Err{Error::kBadSignature};
  if (signature.key_id != key.key_id) return Err{Error::kKeyMismatch};

  // The trusted comment is read only once the global signature vouches for it.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  // Comes before the package is read, so an altered comment is refused without the cost of hashing
  // the file.
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    log::debug("update: the trusted comment's signature does not verify");
    return Err{Error::kBadSignature};
  }

  // Starts as a failure, so only a successful verify call can set it to 0.
  int verified = -1;
  if (signature.algorithm == SignatureAlgorithm::kPrehashed) {
    auto digest = hash_package(package);
    if (!digest) return Err{digest.error()};
    verified = crypto_sign_verify_detached(signature.signature.data(), digest->data(),
                                           digest->size(), key.key.data());
  } else {
    // Checked before read_whole, which allocates a buffer of the package's full size.
    if (package.size() > kMaxLegacyPackageBytes) return Err{Error::kDownloadTooLarge};
    auto bytes = read_whole(package);
    if (!bytes) return Err{bytes.error()};
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes->data(), bytes->size(),
                                           key.key.data());
  }
  if (verified != 0) {
    log::debug("update: the package's signature does not verify");
    return Err{Error::kBadSignature};
  }

  const auto version = trusted_version(signature.trusted_comment);
  // A field "version:" with no value is refused by itself, so it cannot match an expected version
  // that is empty too.
  if (!version || version->empty() || *version != without_v(expected_version)) {
    log::debug("update: the signed version is not the offered one");
    return Err{Error::kVersionMismatch};
  }
  return {};
}

}  // namespace kestrin::update
