// The download step: fetch the offered package into a private temporary folder and verify it,
// so that nothing unverified ever leaves this step.
//
//   GET <the update's url>
//   Accept: application/octet-stream
//   User-Agent: Kestrin/<running version> (<target>)
//
// 2xx only; the body streams into <folder>/package.tar.gz (mode 0600) through the request's
// body sink, never whole in memory. Any failure (transport, status, size, disk, signature,
// version) removes the folder and everything in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "http/client.h"
#include "update/error.h"
#include "update/manifest.h"
#include "update/package.h"

namespace kestrin::update {

inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr std::string_view kPackageFileName = "package.tar.gz";

// The options of the client that the caller makes for the download: 20 minutes in all, a body
// of at most kMaxPackageBytes, at most 5 redirects (https only, as every client request).
http::ClientOptions download_client_options();

struct DownloadSettings {
  std::string user_agent;   // user_agent(running version)
  std::string public_key;   // the built-in public key (Base64 of the minisign key file)
  std::string work_parent;  // where the temporary folder is made: InstallPlan::work_parent
  std::uint64_t max_bytes = kMaxPackageBytes;
  // When given and set (from any thread), the transfer ends at its next piece of data
  // (kDownloadRequest). A transfer that waits for data ends through http::cancel_all().
  const std::atomic<bool>* cancelled = nullptr;
};

// A verified package, still open, in its own temporary folder (removed with the object).
struct Downloaded {
  TempFolder folder;
  std::string path;  // <folder>/package.tar.gz
  Package package;   // the descriptor the signature was checked through
  std::string version;
  std::string signature;
};

// Downloads `update` through `client` (made with download_client_options()) and verifies it
// with verify_package. The key and the signature are read before anything is fetched.
// Errors: kPublicKey, kSignatureFormat, kTempFolder, kDownloadRequest, kDownloadStatus,
// kDownloadTooLarge, kPackageIo, and those of verify_package. Blocking, for as long as the
// transfer takes (up to 20 minutes): a thread of its own rather than a pool worker.
Result<Downloaded, Error> download(http::Client& client, const Update& update,
                                   const DownloadSettings& settings);

}  // namespace kestrin::update
