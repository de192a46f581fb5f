// Feeds arbitrary bytes to the manifest reader (and to the version and date rules it uses), and
// checks what an accepted manifest must look like. Every "@SIG@" in the input stands for a real
// minisign signature, so that the fuzzer gets past the signature field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/minisign.h"
#include "update/version.h"

namespace {

// Base64 of a .minisig made by the minisign program (trusted comment with version:0.2.0).
constexpr std::string_view kSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVSZFBnRUFxVFNXeFI4VE"
    "M1RnFnWVNiM01JVm5nVGZ4WkxRb2cvN2ZyclBMTlNJUHNrN1dHN3IvZkNhWThNNkxNMXJoL1M0TFRPRE5iYXYzTTJVZjBF"
    "blg0blV3TkUxd0FBPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6a2VzdHJpbi50YXIuZ3"
    "oJdmVyc2lvbjowLjIuMApyL0tqc3JncFkyUTNIUlYxZ3YrTjNBNUNpZXlYQUZTYU5oMkwvQVM4eTV1Z0R3TzdtOXRGQmxV"
    "aytaWS9tNS9YRCtvSy9kYnBGK3ZubXhPZHlLMHhBUT09Cg==";

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace update = kestrin::update;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  // The pure rules on the raw text.
  if (const auto v = update::parse_version(raw)) {
    require(raw.size() <= update::kMaxVersionLength);
    require(update::precedence(*v, *v) == std::strong_ordering::equal);
    require(!update::without_v(raw).empty());
  }
  if (update::is_rfc3339_date_time(raw)) {
    require(raw.size() >= 20);
    require(raw[4] == '-' && raw[7] == '-' && raw[13] == ':' && raw[16] == ':');
  }

  std::string text(raw);
  for (std::size_t at = 0; (at = text.find("@SIG@", at)) != std::string::npos;) {
    text.replace(at, 5, kSignature);
    at += kSignature.size();
  }
  const auto manifest = update::read_manifest(text, "linux-x86_64");
  if (!manifest) return 0;
  require(text.size() <= update::kMaxManifestBytes);
  require(update::parse_version(manifest->version).has_value());
  require(update::without_v(manifest->version) == manifest->version);
  require(manifest->url.starts_with("https://"));
  require(manifest->url.size() <= 2 * update::kMaxUrlLength);
  for (char c : manifest->url) require(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  require(update::parse_signature(manifest->signature).has_value());
  if (manifest->pub_date) require(update::is_rfc3339_date_time(*manifest->pub_date));
  return 0;
}
