// The failures of the updater's steps. Every step returns one of these as a value; the app turns
// them into its two user-facing texts (a failed check, a failed install) and writes the name to
// the debug log. Nothing in the updater throws.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrin::update {

enum class Error : std::uint8_t {
  // Settings built into the program.
  kConfig,     // the running version, target or root host is unusable
  kPublicKey,  // the public key is not a minisign Ed25519 public key file, Base64-encoded

  // The check.
  kCheckRequest,  // the check request failed: network, TLS, time-out, redirect, size
  kCheckStatus,   // the server answered a status other than 204 outside 200..299
  kManifest,      // the reply is not a manifest: malformed JSON, a missing or mistyped key, an
                  // unreadable pub_date, no package for this target, an oversized text
  kBadVersion,    // a version text is not a semantic version
  kPackageUrl,    // the package address is not a plain https URL

  // The download.
  kTempFolder,        // the private temporary folder or a file in it could not be made
  kDownloadRequest,   // the download failed or ended early
  kDownloadStatus,    // the download answered a status outside 200..299
  kDownloadTooLarge,  // the package is larger than allowed
  kPackageIo,         // the package could not be written or read back

  // The verification.
  kSignatureFormat,  // the signature is not a well-formed minisign signature, Base64-encoded
  kKeyMismatch,      // the signature names another key than the built-in one
  kBadSignature,     // the signature does not match the package or its trusted comment
  kVersionMismatch,  // the trusted comment names no version, several, or another one

  // The unpacking.
  kArchive,      // not a gzip-compressed tar archive that reads without a complaint
  kUnsafeEntry,  // an entry that could reach outside the tree, or of a refused kind
  kLayout,       // not exactly one top-level folder holding an executable bin/kestrin
  kUnpackLimit,  // more entries or more bytes than allowed
  kUnpackWrite,  // the unpacked files could not be written

  // The installation.
  kNotABundle,      // the program does not run from a bundle that may update itself
  kUnsafeLocation,  // the privileged step: others than the caller may change the bundle's folder
  kRollback,        // the privileged step: the version is not newer than the installed one
  kSwap,            // the two folders could not be swapped; the installed bundle is as it was
  kBundleAside,     // the swap by two renames failed half-way and the old bundle could not be
                    // put back: it is kept in the update's folder beside the bundle's place
  kAuthorization,   // administrator rights were refused, or could not be asked for
  kPrivilegedStep,  // the privileged step failed without saying how (or could not start)
};

// The last enumerator; the privileged step's exit codes count on it.
inline constexpr Error kLastError = Error::kPrivilegedStep;

// "check_request", "bad_signature" ...: for debug lines and test output.
std::string_view to_string(Error error);

}  // namespace kestrin::update
