// Feeds arbitrary deep-link texts to parse_callback and to a pending SignIn, and checks what an
// accepted callback must look like.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "signin/callback.h"
#include "signin/signin.h"

namespace {

using kestrin::signin::Callback;

// Uses abort instead of assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records a failed one as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

bool is_token_text(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The state of the pending attempt below; seeds that carry it reach the matching steps.
constexpr std::string_view kLiveState = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is not NUL-terminated and may contain NUL bytes, so the length has to travel with
  // the pointer.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace signin = kestrin::signin;

  const std::optional<Callback> parsed = signin::parse_callback(text);
  if (parsed) {
    require(text.starts_with(signin::kCallbackPrefix));
    // The subtraction cannot wrap, because the check above has shown that the text is at least as
    // long as the prefix.
    require(size - signin::kCallbackPrefix.size() <= signin::kMaxCallbackQuery);
    require(parsed->state.size() >= signin::kMinStateLength &&
            parsed->state.size() <= signin::kMaxStateLength);
    require(is_token_text(parsed->state));
    require(parsed->code.has_value() != parsed->refused);
    if (parsed->code) {
      require(parsed->code->size() == signin::kCodeLength && is_token_text(*parsed->code));
    }
  }

  // The same text against a pending attempt.
  signin::SignIn s;
  s.generation = 7;
  // The attempt's time and the callback's are the same value, so the checks below can expect the
  // text alone to decide the outcome.
  s.attempt =
      signin::Attempt{"verifier", std::string(kLiveState), "nonce", signin::Clock::time_point{}, 7};
  const signin::CallbackOutcome out = s.callback(text, signin::Clock::time_point{});
  const bool matches = parsed && parsed->state == kLiveState;
  if (std::holds_alternative<signin::Rejected>(out)) {
    require(!matches);
    // A rejected link must leave the pending attempt as it was, so that the genuine link can still
    // complete it.
    require(s.attempt && s.generation == 7 && !s.finishing);
  } else if (std::holds_alternative<signin::Canceled>(out)) {
    require(matches && parsed->refused);
    // A refusal uses up the attempt and moves the generation from 7 to 8.
    require(!s.attempt && s.generation == 8 && !s.finishing);
  } else {
    const auto& code = std::get<signin::Code>(out);
    require(matches && parsed->code && code.code == *parsed->code);
    // An accepted code also uses up the attempt but keeps generation 7, so the attempt it returns
    // still counts as current while the sign-in finishes.
    require(!s.attempt && s.generation == 7 && s.finishing && s.is_current(code.attempt));
  }
  return 0;
}
