/*
 * Maps the updater's error values to short fixed names for debug lines and test output.
 */
#include "update/error.h"

namespace kestrin::update {

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added without a name here. The returned views refer to string literals and stay valid for the
// whole run, so callers may keep them.
std::string_view to_string(Error error) {
  switch (error) {
    case Error::kConfig:
      return "config";
    case Error::kPublicKey:
      return "public_key";
    case Error::kCheckRequest:
      return "check_request";
    case Error::kCheckStatus:
      return "check_status";
    case Error::kManifest:
      return "manifest";
    case Error::kBadVersion:
      return "bad_version";
    case Error::kPackageUrl:
      return "package_url";
    case Error::kTempFolder:
      return "temp_folder";
    case Error::kDownloadRequest:
      return "download_request";
    case Error::kDownloadStatus:
      return "download_status";
    case Error::kDownloadTooLarge:
      return "download_too_large";
    case Error::kPackageIo:
      return "package_io";
    case Error::kSignatureFormat:
      return "signature_format";
    case Error::kKeyMismatch:
      return "key_mismatch";
    case Error::kBadSignature:
      return "bad_signature";
    case Error::kVersionMismatch:
      return "version_mismatch";
    case Error::kArchive:
      return "archive";
    case Error::kUnsafeEntry:
      return "unsafe_entry";
    case Error::kLayout:
      return "layout";
    case Error::kUnpackLimit:
      return "unpack_limit";
    case Error::kUnpackWrite:
      return "unpack_write";
    case Error::kNotABundle:
      return "not_a_bundle";
    case Error::kUnsafeLocation:
      return "unsafe_location";
    case Error::kRollback:
      return "rollback";
    case Error::kSwap:
      return "swap";
    case Error::kBundleAside:
      return "bundle_aside";
    case Error::kAuthorization:
      return "authorization";
    case Error::kPrivilegedStep:
      return "privileged_step";
  }
  // An Error can hold any std::uint8_t value, for example after a cast from a number. Values past
  // the last enumerator, such as 200, end up here instead of running off the end of the function.
  return "unknown";
}

}  // namespace kestrin::update
