// The packaged pages: the files of assets/, compiled into the program as a GResource and served
// to the web view under kestrin-asset://localhost/<file name>. Every response carries the
// pages' Content-Security-Policy, with the SHA-256 hashes of the packaged scripts (computed at
// start from the resources themselves, so a new script needs no code change) and a nonce drawn
// afresh for every response, which the server also writes into the pages' style elements.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrin::platform {

// Where the pages write the nonce of their style element: <style nonce="{{style-nonce}}">.
inline constexpr std::string_view kStyleNoncePlaceholder = "{{style-nonce}}";

// The address of a packaged file: kestrin-asset://localhost/<name>.
std::string asset_uri(std::string_view name);

// The packaged file `name` ("index.html"), as stored; nothing when there is no such file.
std::optional<std::string> packaged_file(std::string_view name);

// The hash sources of the packaged scripts ("'sha256-<Base64>'"), in file-name order.
std::vector<std::string> packaged_script_hashes();

// The policy text: default-src 'self'; script-src 'self' <hashes>; style-src 'self'
// 'unsafe-inline' 'nonce-<nonce>'; img-src 'self' data:; connect-src https://<app host>.
std::string content_security_policy(const std::vector<std::string>& script_hashes,
                                    std::string_view nonce, std::string_view app_host);

// What the server answers for one address.
struct AssetResponse {
  unsigned status = 404;  // 200, or 404 for anything that is not a packaged file
  std::string content_type;
  std::string policy;  // the Content-Security-Policy header, with a nonce of its own
  std::string body;    // HTML files carry the same nonce in place of kStyleNoncePlaceholder
};

// The response to `uri`: a packaged file for kestrin-asset://localhost/<name> (query and
// fragment aside), 404 for every other address. Any thread.
AssetResponse serve_asset(std::string_view uri, const std::vector<std::string>& script_hashes,
                          std::string_view app_host);

// Registers the scheme on `context` (once per context) and marks it secure. Main thread.
Result<void, std::string> install_asset_scheme(WebKitWebContext* context, std::string app_host);

}  // namespace kestrin::platform
