// Downloads: every download of the main window goes straight into the user's Downloads folder
// under a cleaned, unique name, without a dialog, and is revealed in the file manager when it
// finishes.
//
// A destination is reserved (RuntimeState::downloads) from the moment its download is granted
// until the download finishes, so two downloads requested close together never get the same
// file; the web view never overwrites an existing file (a file that appears in between makes the
// download fail).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gobject_ptr.h"
#include "state/runtime_state.h"

namespace kestrin::app {

// Destinations reserved for running downloads, by download address, oldest first (the value of
// RuntimeState::downloads).
using DownloadReservations = std::map<std::string, std::deque<std::string>, std::less<>>;

// Whether anything (a file, a folder, a symbolic link even when dangling) exists at a path.
using PathExists = std::function<bool(const std::string& path)>;

// The longest file name of the usual Linux file systems, in bytes.
inline constexpr std::size_t kDefaultNameMax = 255;

// The name a download is saved under before it is made unique: the last component of the web
// view's proposed name, cleaned, when there is one, it is UTF-8 and it does not clean up to the
// fallback name; otherwise the name the download's address gives (the fallback name when the
// address does not parse). At most `max_bytes` bytes.
std::string choose_download_name(std::optional<std::string_view> proposed, std::string_view address,
                                 std::size_t max_bytes);

// The destination in `folder` for a download of `address` whose web view proposed `proposed`:
// the chosen name, made unique against the entries of the folder (`exists`) and every path
// reserved for any address, joined to the folder. The name leaves room, within the folder's
// `name_max` bytes, for the number that makes it unique and the web view's suffix while it
// writes. Appends it to the queue of `address`. The caller holds the lock of `reserved` for the
// whole call.
std::string reserve_download(DownloadReservations& reserved, std::string_view folder,
                             std::optional<std::string_view> proposed, std::string_view address,
                             const PathExists& exists, std::int64_t process_id,
                             std::size_t name_max = kDefaultNameMax);

// Takes the oldest destination reserved for `address` (a queue left empty goes); nothing when
// the address has none.
std::optional<std::string> release_download(DownloadReservations& reserved,
                                            std::string_view address);

// What the download handling needs from the desktop.
struct DownloadsDesktop {
  // The user's Downloads folder as the system reports it, if it names one.
  std::function<std::optional<std::string>()> folder;
  // Shows a finished file in the file manager; never waits, failures ignored.
  std::function<void(const std::string& path)> reveal;
  // Drops the reveals still on their way (the program is ending). May be empty.
  std::function<void()> cancel;
};

// The desktop of this session: the XDG Downloads folder, revealed through the file manager.
DownloadsDesktop session_downloads_desktop();

class Downloads {
 public:
  // Handles every download started in `context` for as long as this object lives. Main thread.
  Downloads(WebKitWebContext* context, std::shared_ptr<state::RuntimeState> state);
  Downloads(WebKitWebContext* context, std::shared_ptr<state::RuntimeState> state,
            DownloadsDesktop desktop);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Shared with the downloads that are running; they hold it weakly, so nothing of a download
  // reaches this object once it is gone.
  struct Core;

 private:
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer data);

  std::shared_ptr<Core> core_;
  platform::ScopedSignal started_;
};

}  // namespace kestrin::app
