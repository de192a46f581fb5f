#include "app/downloads.h"

#include <utility>

namespace kestrin::app {

Downloads::Downloads(WebKitWebContext*, std::shared_ptr<runtime::RuntimeState> state)
    : state_(std::move(state)) {}

Downloads::~Downloads() = default;

}  // namespace kestrin::app
