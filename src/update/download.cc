/*
 * Fetches an update package into a new temporary folder and hands it over only after its signature
 * and version check out. The body passes from the client through a sink into one open file, and
 * that same descriptor is then used for the size and signature checks. Failure returns leave the
 * local folder object behind, and its destruction removes what was written.
 */
#include "update/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <utility>

#include "base/log.h"
#include "update/minisign.h"

namespace kestrin::update {

// This body limit is fixed, while DownloadSettings::max_bytes can be set lower; the sink in
// download() then stops the transfer first.
http::ClientOptions download_client_options() {
  http::ClientOptions options;
  options.timeout = std::chrono::minutes(20);
  options.max_body_bytes = kMaxPackageBytes;
  options.max_redirects = 5;
  return options;
}

Result<Downloaded, Error> download(http::Client& client, const Update& update,
                                   const DownloadSettings& settings) {
  auto key = parse_public_key(settings.public_key);
  if (!key) return Err{key.error()};
  auto signature = parse_signature(update.signature);
  if (!signature) return Err{signature.error()};

  auto folder = TempFolder::create(settings.work_parent);
  if (!folder) return Err{folder.error()};
  const std::string name(kPackageFileName);
  // O_RDWR is needed because the package is read back through this descriptor for verification.
  // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a link.
  Fd file(::openat(folder->fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!file.valid()) return Err{Error::kTempFolder};

  // The sink stops the transfer on its own limit and on a failed write; the client's body
  // limit is the same, so either may notice first.
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  http::Request request;
  request.method = "GET";
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", settings.user_agent}};
  bool cancelled = false;
  request.body_sink = [&](std::string_view piece) {
    if (settings.cancelled != nullptr && settings.cancelled->load()) {
      cancelled = true;
      return false;
    }
    // Since `received` never exceeds max_bytes, the subtraction cannot wrap, whereas adding the
    // sizes could. With a limit of 100 and 90 received, a piece of 10 passes and one of 11 stops
    // the transfer.
    if (piece.size() > settings.max_bytes - received) {
      too_large = true;
      return false;
    }
    received += piece.size();
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    if (!write_all(file.get(), bytes)) {
      write_failed = true;
      return false;
    }
    return true;
  };
  auto response = client.send(request);
  // The sink's own flags are read before the response, because they tell which reason made it
  // return false.
  if (cancelled) {
    log::debug("update: the download was cancelled");
    return Err{Error::kDownloadRequest};
  }
  if (too_large) return Err{Error::kDownloadTooLarge};
  if (write_failed) return Err{Error::kPackageIo};
  if (!response) {
    log::debug("update: the download failed: ", static_cast<int>(response.error()));
    return Err{response.error() == http::Error::kTooLarge ? Error::kDownloadTooLarge
                                                          : Error::kDownloadRequest};
  }
  if (!response->success()) {
    log::debug("update: the download was answered with status ", response->status);
    return Err{Error::kDownloadStatus};
  }
  // Write errors that the system held back can surface here, before the package is accepted.
  if (::fsync(file.get()) != 0) return Err{Error::kPackageIo};

  auto package = Package::adopt(std::move(file), settings.max_bytes);
  if (!package) return Err{package.error()};
  if (package->size() != received) return Err{Error::kPackageIo};
  if (auto verified = verify_package(*package, *key, *signature, update.version); !verified) {
    return Err{verified.error()};
  }
  // The path must be built before the return statement moves the folder out.
  std::string path = folder->path() + "/" + name;
  return Downloaded{std::move(*folder), std::move(path), std::move(*package), update.version,
                    update.signature};
}

}  // namespace kestrin::update
