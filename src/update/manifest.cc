/*
 * Asks the update server for its release manifest and decides whether it offers a version newer
 * than the running one. check drives the work: it validates the built-in settings, sends one
 * request, passes a 2xx body other than a 204 to read_manifest and compares the two versions.
 * read_manifest first reads the fields through nested json::Record objects, then tests the
 * version, date, address and signature in that order, and the first failure decides the error. The
 * signature is only parsed for its form here, not checked against a package. Nothing is kept
 * between calls.
 */
#include "update/manifest.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/log.h"
#include "base/strict_json.h"
#include "update/minisign.h"
#include "update/version.h"
#include "url/url.h"

namespace kestrin::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number written by exactly `count` digits at `pos`, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t count) {
  // Text that ends too early gives -1, so a caller needs no length check of its own for the
  // digits.
  if (pos + count > s.size()) return -1;
  int n = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    // A sign or a space is refused too, so a result of 0 or more means that each character was a
    // digit.
    if (!is_digit(s[i])) return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, because it indexes the table. 1900 gives 28 days for February and 2000
// gives 29.
int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// No white space, no control characters, nothing outside ASCII: what a server puts in a
// manifest's address is exactly what is requested.
bool is_plain_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 is negative; the cast makes it 195, which the
    // upper bound refuses.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

// The serialized form of an https address with a host and no user name or password.
std::optional<std::string> https_url(std::string_view text) {
  // The raw text is tested before parsing, so an odd character is refused rather than left to the
  // parser. is_plain_ascii is true for empty text, hence the separate test.
  if (text.empty() || text.size() > kMaxUrlLength || !is_plain_ascii(text)) return std::nullopt;
  const auto parsed = url::Url::parse(text);
  if (!parsed || parsed->scheme() != "https" || !parsed->has_host() || parsed->hostname().empty() ||
      !parsed->username().empty() || !parsed->password().empty()) {
    return std::nullopt;
  }
  return parsed->href();
}

}  // namespace

std::string manifest_url(std::string_view root_host) {
  std::string out = "https://";
  out += root_host;
  out += kManifestPath;
  return out;
}

std::string user_agent(std::string_view version, std::string_view target) {
  std::string out = "Kestrin/";
  out += version;
  out += " (";
  out += target;
  out += ")";
  return out;
}

http::ClientOptions check_client_options() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(30);
  options.max_body_bytes = kMaxManifestBytes;
  options.max_redirects = 5;
  return options;
}

bool is_rfc3339_date_time(std::string_view s) {
  // full-date "T" partial-time time-offset; the fixed part is 19 characters.
  if (s.size() < 20) return false;
  // The length test above makes the fixed positions up to s[19] readable.
  const int year = digits(s, 0, 4);
  const int month = digits(s, 5, 2);
  const int day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2);
  const int minute = digits(s, 14, 2);
  const int second = digits(s, 17, 2);
  // The order matters: the year and month are known to be in range before days_in_month uses them.
  // 2023-02-29 fails here because that month has 28 days. Second 60 is accepted in any minute.
  if (year < 0 || s[4] != '-' || month < 1 || month > 12 || s[7] != '-' || day < 1 ||
      day > days_in_month(year, month) || (s[10] != 'T' && s[10] != 't') || hour < 0 || hour > 23 ||
      s[13] != ':' || minute < 0 || minute > 59 || s[16] != ':' || second < 0 || second > 60) {
    return false;
  }
  std::size_t pos = 19;
  if (s[pos] == '.') {
    // `first` marks the position after the dot, so "12:00:00.Z", with no digit there, is refused.
    const std::size_t first = ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == first) return false;
  }
  const std::string_view offset = s.substr(pos);
  if (offset == "Z" || offset == "z") return true;
  // The exact length refuses trailing text, and also an empty offset, as when the text ends after
  // the fraction.
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') {
    return false;
  }
  const int offset_hour = digits(offset, 1, 2);
  const int offset_minute = digits(offset, 4, 2);
  return offset_hour >= 0 && offset_hour <= 23 && offset_minute >= 0 && offset_minute <= 59;
}

Result<Manifest, Error> read_manifest(std::string_view body, std::string_view target) {
  if (body.size() > kMaxManifestBytes) return Err{Error::kManifest};
  auto document = json::parse(body);
  if (!document) return Err{Error::kManifest};

  Manifest out;
  std::string version;
  json::Record record(*document);
  record.text("version", version);
  record.optional_text("notes", out.notes);
  record.optional_text("pub_date", out.pub_date);
  std::string url;
  if (record.has("platforms")) {
    const json::Value* platforms = record.object("platforms");
    if (platforms != nullptr) {
      json::Record targets(*platforms);
      const json::Value* entry = targets.object(target);
      if (entry != nullptr) {
        json::Record package(*entry);
        package.text("url", url);
        package.text("signature", out.signature);
        // Errors are passed outward, from package to targets to record, so the single test of
        // record.error() below also covers the nested fields.
        if (auto e = package.error()) targets.fail(*e);
      }
      if (auto e = targets.error()) record.fail(*e);
    }
  } else {
    record.text("url", url);
    record.text("signature", out.signature);
  }
  if (auto e = record.error()) {
    log::debug("update: the manifest is not a valid record (", json::to_string(*e), ")");
    return Err{Error::kManifest};
  }

  if (!parse_version(version)) return Err{Error::kBadVersion};
  out.version = std::string(without_v(version));
  if (out.pub_date && !is_rfc3339_date_time(*out.pub_date)) {
    log::debug("update: the manifest's pub_date is not an RFC 3339 date-time");
    return Err{Error::kManifest};
  }
  auto href = https_url(url);
  if (!href) return Err{Error::kPackageUrl};
  out.url = std::move(*href);
  if (out.signature.size() > kMaxSignatureLength) return Err{Error::kSignatureFormat};
  // Only the success of the parse matters; the manifest keeps the signature as text.
  if (auto parsed = parse_signature(out.signature); !parsed) return Err{parsed.error()};
  return out;
}

Result<CheckOutcome, Error> check(http::Client& client, const CheckSettings& settings) {
  const auto running = parse_version(settings.running_version);
  const std::string address = manifest_url(settings.root_host);
  const auto parsed_address = url::Url::parse(address);
  // Comparing the parsed address with the text catches a root host that carries more than a host:
  // "host/x" would parse with the hostname "host" and be refused.
  if (!running || settings.target.empty() || !is_plain_ascii(settings.target) ||
      settings.root_host.empty() || !is_plain_ascii(settings.root_host) || !parsed_address ||
      parsed_address->href() != address || parsed_address->hostname() != settings.root_host) {
    log::debug("update: the built-in update settings are unusable");
    return Err{Error::kConfig};
  }

  http::Request request;
  request.method = "GET";
  request.url = address;
  request.headers = {
      {"Accept", "application/json"},
      {"User-Agent", user_agent(without_v(settings.running_version), settings.target)}};
  auto response = client.send(request);
  if (!response) {
    log::debug("update: the check failed: ", static_cast<int>(response.error()));
    return Err{Error::kCheckRequest};
  }
  // This comes before the general status test because 204 is itself a 2xx status, and its empty
  // body would fail as a manifest.
  if (response->status == 204) return CheckOutcome{NoUpdate{}};
  if (!response->success()) {
    log::debug("update: the check was answered with status ", response->status);
    return Err{Error::kCheckStatus};
  }
  auto manifest = read_manifest(response->body, settings.target);
  if (!manifest) return Err{manifest.error()};
  const auto offered = parse_version(manifest->version);
  // An equal or older version is no update: with 1.4.0 running, an offer of 1.4.0 or 1.3.9 ends
  // here.
  if (!offered || !is_newer(*offered, *running)) return CheckOutcome{NoUpdate{}};
  return CheckOutcome{Update{std::move(manifest->version), std::move(manifest->url),
                             std::move(manifest->signature)}};
}

}  // namespace kestrin::update
