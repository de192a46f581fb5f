// Reveal: shows a file selected in the desktop's file manager.
#pragma once

#include <gio/gio.h>

#include <string>

namespace kestrin::platform {

// Asks the file manager on the session bus to show `path` (an absolute path) selected
// (org.freedesktop.FileManager1.ShowItems). When no file manager answers, the folder that holds
// the file is opened with the desktop's default handler instead. Returns at once; the outcome
// arrives later on the main loop and every failure is ignored. Once `cancellable` (if given) is
// cancelled, nothing more happens for this call. Main thread.
void reveal_file(const std::string& path, GCancellable* cancellable = nullptr);

}  // namespace kestrin::platform
