// The update check: one GET of the release manifest from the update server, read strictly.
//
//   GET https://<root host>/desktop/latest.json
//   Accept: application/json
//   User-Agent: Kestrin/<running version> (<target>)
//
// 204 means no update; any other status outside 200..299 is a failed check; a 2xx body is the
// manifest, a JSON object:
//   version    text; a semantic version, leading "v" characters ignored
//   notes      optional text (not shown)
//   pub_date   optional text; an RFC 3339 date-time when present
//   platforms  object: for each target name ("linux-x86_64"), an object with
//              url (the package's https address) and signature (below)
//   url, signature   instead of platforms: one package for every target
// When `platforms` is present, it alone decides: the running target must have an entry there.
// A missing entry or field, a wrong type, a key given twice, an address that is not https or a
// signature that is not a well-formed minisign signature make the check fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "http/client.h"
#include "update/error.h"

namespace kestrin::update {

// The running build's target, as the update server names it: operating system, hyphen,
// processor, taken from what the compiler builds for.
#if defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view kTarget = "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view kTarget = "linux-aarch64";
#elif defined(__linux__) && defined(__i386__)
inline constexpr std::string_view kTarget = "linux-i686";
#elif defined(__linux__) && defined(__arm__)
inline constexpr std::string_view kTarget = "linux-armv7";
#elif defined(__linux__) && defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kTarget = "linux-riscv64";
#else
#error "the updater has no target name for this platform"
#endif

inline constexpr std::string_view kManifestPath = "/desktop/latest.json";
// The longest manifest read; the check client is made with the same body limit.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
// The longest package address and signature text taken from a manifest.
inline constexpr std::size_t kMaxUrlLength = 4096;
inline constexpr std::size_t kMaxSignatureLength = 16 * 1024;

// "https://" + root_host + kManifestPath.
std::string manifest_url(std::string_view root_host);

// "Kestrin/<version> (<target>)": the User-Agent of the check and the download.
std::string user_agent(std::string_view version, std::string_view target = kTarget);

// The options of the client that the caller makes for the check: 30 s in all, a body of at most
// kMaxManifestBytes, at most 5 redirects (https only, as every client request).
http::ClientOptions check_client_options();

// True when `text` is exactly an RFC 3339 date-time (section 5.6):
// YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" | ("+"|"-") hh:mm), "T" and "Z" in either case,
// with a real calendar date (leap years counted), hours 00-23, minutes 00-59, seconds 00-60
// (a leap second), offsets up to 23:59.
bool is_rfc3339_date_time(std::string_view text);

struct Manifest {
  std::string version;  // without its leading "v" characters
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package address, as the URL parser serializes it
  std::string signature;  // the Base64 text of the package's minisign signature
};

// Reads a manifest body for `target` by the rules above. Errors: kManifest (not a valid
// record, an oversized or unreadable field, no package for the target), kBadVersion,
// kPackageUrl, kSignatureFormat.
Result<Manifest, Error> read_manifest(std::string_view body, std::string_view target = kTarget);

struct NoUpdate {
  friend bool operator==(const NoUpdate&, const NoUpdate&) = default;
};

// A newer version the server offers, with what the download needs.
struct Update {
  std::string version;  // without its leading "v" characters
  std::string url;
  std::string signature;

  friend bool operator==(const Update&, const Update&) = default;
};

using CheckOutcome = std::variant<NoUpdate, Update>;

struct CheckSettings {
  std::string root_host;        // the built-in root host
  std::string running_version;  // the built-in version
  std::string target = std::string(kTarget);
};

// Runs the check through `client` (made with check_client_options()). NoUpdate for 204 and for
// a manifest whose version is not strictly newer than the running one; Update otherwise.
// Errors: kConfig (the settings are unusable), kCheckRequest, kCheckStatus, and those of
// read_manifest. Blocking: a worker thread.
Result<CheckOutcome, Error> check(http::Client& client, const CheckSettings& settings);

}  // namespace kestrin::update
