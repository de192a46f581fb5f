/*
 * Gives each download started in a WebKit context a free name in the user's Downloads folder and
 * shows the finished file in the file manager. The "download-started" handler attaches a record to
 * the download, and three signals then drive it: choosing a destination reserves a path, a failure
 * marks the record, and the end releases the reservation and may reveal the file. Reservations sit
 * in the shared runtime state and are reached through its locking accessor. Records refer weakly
 * to the core that the Downloads object owns, so a download can outlive that object.
 */
#include "app/downloads.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/main_thread.h"
#include "platform/reveal.h"
#include "policy/download_names.h"
#include "url/url.h"

namespace kestrin::app {
namespace {

// Paths are compared as strings against reservations, so a folder with or without its trailing
// slash must give the same result. An empty folder gives a path under the root: "" and "a" become
// "/a".
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// lstat examines a link itself; stat would fail on a dangling link and make its name look free.
bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Unlike entry_exists, this follows links, so a link to a folder is accepted.
bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The longest file name the folder's file system takes, in bytes.
std::size_t name_max(const std::string& folder) {
  // pathconf returns -1 both on an error and when there is no limit; either way the default
  // applies.
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameMax;
}

}  // namespace

std::string choose_download_name(std::optional<std::string_view> proposed, std::string_view address,
                                 std::size_t max_bytes) {
  if (proposed) {
    std::string_view last = *proposed;
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
      last.remove_prefix(slash + 1);
    }
    // The length is passed because a view need not end in a NUL.
    if (g_utf8_validate(last.data(), static_cast<gssize>(last.size()), nullptr)) {
      std::string cleaned = policy::safe_download_name(last, max_bytes);
      // The fallback name means the proposal held nothing usable, so the address gets its turn.
      // "exports/" leaves an empty last component and ends up here too.
      if (cleaned != policy::kFallbackDownloadName) return cleaned;
    }
  }
  if (const std::optional<url::Url> parsed = url::Url::parse(address)) {
    return policy::download_name(*parsed, max_bytes);
  }
  return std::string(policy::kFallbackDownloadName);
}

std::string reserve_download(DownloadReservations& reserved, std::string_view folder,
                             std::optional<std::string_view> proposed, std::string_view address,
                             const PathExists& exists, std::int64_t process_id,
                             std::size_t name_max) {
  // With "report.pdf" already taken, the next candidate is "report (2).pdf". The process id serves
  // as the number once the numbered candidates run out, and that last name is not checked here.
  const std::string name = policy::unique_download_name(
      choose_download_name(proposed, address, policy::download_name_bytes(name_max)),
      [&](std::string_view candidate) {
        const std::string path = join(folder, candidate);
        // Queues of all addresses are searched, because different addresses can propose the same
        // name and a reserved file may not be on disk yet.
        for (const auto& [_, queue] : reserved) {
          for (const std::string& taken : queue) {
            if (taken == path) return true;
          }
        }
        return exists(path);
      },
      process_id);
  std::string destination = join(folder, name);
  auto queue = reserved.find(address);
  if (queue == reserved.end()) queue = reserved.try_emplace(std::string(address)).first;
  queue->second.push_back(destination);
  return destination;
}

// Release goes by age, not by download: with "report.pdf" and "report (2).pdf" queued for one
// address, the first to finish takes "report.pdf" whichever file it wrote.
std::optional<std::string> release_download(DownloadReservations& reserved,
                                            std::string_view address) {
  const auto queue = reserved.find(address);
  if (queue == reserved.end()) return std::nullopt;
  std::optional<std::string> oldest;
  if (!queue->second.empty()) {
    oldest = std::move(queue->second.front());
    queue->second.pop_front();
  }
  if (queue->second.empty()) reserved.erase(queue);
  return oldest;
}

DownloadsDesktop session_downloads_desktop() {
  // Both closures share this one cancellable, which stays cancelled once triggered, so later
  // reveals through the same desktop are cancelled as well.
  auto cancellable = std::make_shared<platform::GObjectPtr<GCancellable>>(
      platform::GObjectPtr<GCancellable>::adopt(g_cancellable_new()));
  return DownloadsDesktop{
      .folder = []() -> std::optional<std::string> {
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        if (!folder || !*folder) return std::nullopt;
        return std::string(folder);
      },
      .reveal = [cancellable](
                    const std::string& path) { platform::reveal_file(path, cancellable->get()); },
      .cancel = [cancellable] { g_cancellable_cancel(cancellable->get()); },
  };
}

struct Downloads::Core {
  std::shared_ptr<state::RuntimeState> state;
  DownloadsDesktop desktop;
};

namespace {

// What one download carries from its request to its end. Owned by the WebKitDownload (object
// data), so it lives exactly as long as the signals that use it can be emitted.
struct DownloadRecord {
  std::weak_ptr<Downloads::Core> core;
  // The address the destination was reserved under, and the destination, while reserved.
  std::string address;
  // Also tells the download's stage: empty before a destination is granted and again once the end
  // is handled.
  std::optional<std::string> reserved;
  bool failed = false;
};

// Storing other data under this key would delete the record while the signal handlers still point
// to it.
constexpr char kRecordKey[] = "kestrin-download";

std::string request_address(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? std::string(uri) : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  platform::assert_main_thread();
  auto* record = static_cast<DownloadRecord*>(data);
  // Reserving again would queue a second path, while the end of the download releases only one.
  if (record->reserved) return TRUE;  // decided already
  const std::shared_ptr<Downloads::Core> core = record->core.lock();
  const std::optional<std::string> folder = core ? core->desktop.folder() : std::nullopt;
  if (!folder || !is_folder(*folder)) {
    // Refused: no folder to save into (or the shell is going away). Nothing is reserved, and
    // returning TRUE keeps WebKit from choosing a destination of its own.
    webkit_download_cancel(download);
    return TRUE;
  }
  // Kept so that on_finished releases under exactly the key used here.
  record->address = request_address(download);
  const std::optional<std::string_view> proposed =
      suggested ? std::optional<std::string_view>(suggested) : std::nullopt;
  const std::int64_t pid = ::getpid();
  std::string destination = core->state->downloads.with([&](DownloadReservations& reserved) {
    return reserve_download(reserved, *folder, proposed, record->address, entry_exists, pid,
                            name_max(*folder));
  });
  // Never over an existing file: one that appears after the name was chosen fails the download.
  // (This API takes the destination as a local path.)
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  record->reserved = std::move(destination);
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  // "finished" follows; it releases the reservation and, for a failure, shows nothing.
  static_cast<DownloadRecord*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) {
  platform::assert_main_thread();
  auto* record = static_cast<DownloadRecord*>(data);
  if (!record->reserved) return;  // never granted, or already finished
  // Emptying the field first makes a repeated "finished" return early instead of releasing another
  // download's path.
  std::string reserved = *std::exchange(record->reserved, std::nullopt);
  const std::shared_ptr<Downloads::Core> core = record->core.lock();
  if (!core) return;
  // Failed downloads pass through here too, which frees their name for later requests.
  std::optional<std::string> released = core->state->downloads.with(
      [&](DownloadReservations& all) { return release_download(all, record->address); });
  if (record->failed) return;
  // The file the web view reports having written, else the path reserved for it.
  std::string path;
  // The reported path comes first because the released one may belong to another download of the
  // same address.
  if (const gchar* written = webkit_download_get_destination(download); written && *written) {
    // Only a URI is percent-decoded; a plain path containing "a%20b" is kept literally.
    if (g_str_has_prefix(written, "file://")) {
      platform::GCharPtr local(g_filename_from_uri(written, nullptr, nullptr));
      path = std::string(local.view());
    } else {
      path = written;
    }
  }
  if (path.empty()) path = released.value_or(reserved);
  if (!path.empty()) core->desktop.reveal(path);
}

}  // namespace

Downloads::Downloads(WebKitWebContext* context, std::shared_ptr<state::RuntimeState> state)
    : Downloads(context, std::move(state), session_downloads_desktop()) {}

// The header declares core_ before started_, so the core exists before the signal can fire and
// outlasts the connection on destruction.
Downloads::Downloads(WebKitWebContext* context, std::shared_ptr<state::RuntimeState> state,
                     DownloadsDesktop desktop)
    : core_(std::make_shared<Core>(Core{std::move(state), std::move(desktop)})),
      started_(context, "download-started", G_CALLBACK(&Downloads::on_download_started), this) {
  platform::assert_main_thread();
}

Downloads::~Downloads() {
  platform::assert_main_thread();
  if (core_->desktop.cancel) core_->desktop.cancel();
}

void Downloads::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  platform::assert_main_thread();
  auto* self = static_cast<Downloads*>(data);
  auto* record = new DownloadRecord;
  record->core = self->core_;
  // From here the download owns the record, and the handlers below only borrow the pointer.
  g_object_set_data_full(G_OBJECT(download), kRecordKey, record,
                         [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), record);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), record);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), record);
}

}  // namespace kestrin::app
