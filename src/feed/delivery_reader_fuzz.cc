// Feeds arbitrary bytes to the delivery.json reader; every state it accepts must survive a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = kestrin::feed::read_delivery_state(text);
  if (!state) return 0;

  const std::string written = kestrin::feed::write_delivery_state(*state);
  const auto back = kestrin::feed::read_delivery_state(written);
  if (!back || !(*back == *state)) std::abort();
  if (kestrin::feed::write_delivery_state(*back) != written) std::abort();
  return 0;
}
