// The browser sign-in attempt: an OAuth 2.0 authorization-code flow with PKCE (RFC 7636) whose
// answer comes back through the deep link kestrin://auth/callback.
//
// SignIn is plain data plus the pure steps that change it. The process keeps one, under its own
// lock; every member function is meant to be called with that lock held and does no I/O besides
// drawing from the secure random source. Time is always passed in, so nothing here reads a clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "signin/callback.h"

namespace kestrin::signin {

using Clock = std::chrono::steady_clock;

// The client the service knows this application as.
inline constexpr std::string_view kClientId = "desktop-production";
// The PKCE challenge method: the challenge is the SHA-256 of the verifier.
inline constexpr std::string_view kChallengeMethod = "S256";
// The authorize page on the app host, opened in the default browser.
inline constexpr std::string_view kAuthorizePath = "/api/v1/native/authorize";
// An attempt accepts a callback while fewer than this many whole seconds have passed.
inline constexpr std::chrono::seconds kCallbackValidity{600};
// The expiry task looks at an attempt this long after starting it.
inline constexpr std::chrono::seconds kExpiryDelay{601};
// The providers the authorize page may be asked for (exact, lower case).
inline constexpr std::array<std::string_view, 2> kAllowedProviders = {"google", "microsoft"};

constexpr bool is_allowed_provider(std::string_view provider) {
  for (std::string_view allowed : kAllowedProviders) {
    if (provider == allowed) return true;
  }
  return false;
}

// The PKCE S256 challenge of a verifier: unpadded Base64url of SHA-256 of its characters.
std::string pkce_challenge(std::string_view verifier);

// One browser sign-in attempt. The three secrets are 32 random bytes each, as 43 characters of
// unpadded Base64url.
struct Attempt {
  std::string verifier;  // PKCE code verifier; never leaves the process before the code exchange
  std::string state;     // sent to the authorize page and expected back in the callback
  std::string nonce;     // sent only to the hand-off endpoints, never in the authorize URL
  Clock::time_point started;
  std::uint64_t generation = 0;  // SignIn::generation right after this attempt was started

  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// The callback matched the live attempt and carries a code; the attempt has been taken out.
struct Code {
  std::string code;
  Attempt attempt;
};
// The callback matched the live attempt and carries the user's refusal.
struct Canceled {};
// Not a well-formed callback, no live attempt, attempt too old, or another attempt's state.
struct Rejected {};

using CallbackOutcome = std::variant<Rejected, Canceled, Code>;

struct SignIn {
  // The pending attempt; none when idle, after a match, a cancel or a time-out.
  std::optional<Attempt> attempt;
  // Advanced on every start, cancel, matching refusal and time-out that clears an attempt; a
  // matching code leaves it alone, so a hand-off in progress stays current until one of those.
  std::uint64_t generation = 0;
  // Set by a matching code, cleared by the next start or cancel. While set, stray callbacks
  // and the expiry task leave everything as it is.
  bool finishing = false;

  // Starts a new attempt, replacing any previous one, and returns the authorize URL to open in
  // the browser: https://<app_host>/api/v1/native/authorize?response_type=code&client_id=...
  // The provider is passed on only when it is one of kAllowedProviders.
  std::string start(std::string_view provider, std::string_view app_host, Clock::time_point now);

  // Drops any attempt, clears `finishing` and advances the generation, in every state.
  void cancel();

  // Matches a deep-link text against the live attempt. A match takes the attempt out; a
  // refusal then advances the generation, a code sets `finishing`. Anything else changes
  // nothing.
  CallbackOutcome callback(std::string_view text, Clock::time_point now);

  // The decision of the expiry task started for `generation`, run kExpiryDelay after the
  // start. Returns true when it cleared the attempt (and the failure should be shown); does
  // nothing when the generation moved on, the attempt is still young, or a hand-off is running.
  bool expire(std::uint64_t expected_generation, Clock::time_point now);

  // Whether `a` (an attempt taken by callback) is still the current one: nothing advanced the
  // generation since it was started.
  bool is_current(const Attempt& a) const { return a.generation == generation; }
};

}  // namespace kestrin::signin
