// Downloads: every download of the main window goes straight into the user's Downloads folder
// under a cleaned, unique name, without a dialog, and is revealed in the file manager when it
// finishes.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "runtime/runtime_state.h"

namespace kestrin::app {

class Downloads {
 public:
  // Handles every download started in `context` for as long as this object lives. Main thread.
  Downloads(WebKitWebContext* context, std::shared_ptr<runtime::RuntimeState> state);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

 private:
  std::shared_ptr<runtime::RuntimeState> state_;
};

}  // namespace kestrin::app
