// File names for downloads saved into the Downloads folder: a cleaned-up name from the page's
// proposal or from the download's address, made unique against what is already taken.
// Pure functions, callable from any thread; characters are Unicode scalar values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace kestrin::policy {

// The name used whenever nothing usable can be derived.
inline constexpr std::string_view kFallbackDownloadName = "Kestrin download";

// Longest name, in characters (not bytes).
inline constexpr std::size_t kMaxDownloadNameLength = 180;

// What a file name may add to a download's name on disk, in bytes: the number that makes it
// unique (" (4194304)", the largest process identifier) and the web view's suffix for the file
// while it is being written (".wkdownload").
inline constexpr std::size_t kDownloadNameReserveBytes = 10 + 11;

// The longest download name, in bytes, for a folder whose file names may have `name_max` bytes
// (255 on the usual Linux file systems): room is left for what kDownloadNameReserveBytes adds.
constexpr std::size_t download_name_bytes(std::size_t name_max) {
  return name_max > kDownloadNameReserveBytes + 1 ? name_max - kDownloadNameReserveBytes : 1;
}

// A file name made from `text` (UTF-8; ill-formed bytes count as U+FFFD): control characters
// (U+0000-U+001F, U+007F-U+009F), "/", ":" and "\" are dropped, white space is trimmed at both
// ends, leading dots are removed and white space trimmed again; the first 180 characters of
// what is left, cut further by whole characters to at most `max_bytes` bytes of UTF-8, or the
// fallback name when nothing is left. Never empty.
std::string safe_download_name(std::string_view text,
                               std::size_t max_bytes = download_name_bytes(255));

// A file name for a download of `u`: the percent-decoded last path segment, made safe as
// above. A blob: address, or one without path segments (data:), gives the fallback name.
std::string download_name(const url::Url& u, std::size_t max_bytes = download_name_bytes(255));

// Returns true when a candidate name may not be used (a file of that name exists, or the name
// is reserved for a download in progress).
using DownloadNameTaken = std::function<bool(std::string_view candidate)>;

// `name` itself when not taken; otherwise the first free "stem (n).ext" for n = 2..9999, the
// extension being the text from the last "." when that dot is neither the first nor the last
// character of the name ("archive.tar (2).gz", "notes. (2)"). When all of those are taken:
// "stem (process_id).ext", which is not tested.
std::string unique_download_name(std::string_view name, const DownloadNameTaken& taken,
                                 std::int64_t process_id);

}  // namespace kestrin::policy
