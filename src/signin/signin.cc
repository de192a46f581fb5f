#include "signin/signin.h"

#include <utility>
#include <vector>

#include "base/crypto.h"
#include "url/url.h"

namespace kestrin::signin {
namespace {

// Whether an attempt started at `started` still accepts a callback at `now`: fewer than
// kCallbackValidity whole seconds have passed.
bool is_young(const Attempt& a, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - a.started) < kCallbackValidity;
}

// Byte-for-byte equality that, once the lengths agree, looks at every byte, so the time taken
// says nothing about how much of a guessed state was right.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  return crypto::base64url_encode(crypto::sha256(verifier));
}

std::string SignIn::start(std::string_view provider, std::string_view app_host,
                          Clock::time_point now) {
  ++generation;
  finishing = false;

  // The draws happen in this order: verifier, state, then the nonce after the challenge.
  std::string verifier = crypto::random_token();
  std::string state = crypto::random_token();
  std::string challenge = pkce_challenge(verifier);
  std::string nonce = crypto::random_token();

  attempt = Attempt{std::move(verifier), std::move(state), std::move(nonce), now, generation};

  std::vector<std::pair<std::string, std::string>> pairs = {
      {"response_type", "code"},
      {"client_id", std::string(kClientId)},
      {"redirect_uri", std::string(kRedirectUri)},
      {"code_challenge_method", std::string(kChallengeMethod)},
      {"code_challenge", std::move(challenge)},
      {"state", attempt->state},
  };
  if (is_allowed_provider(provider)) pairs.emplace_back("provider", std::string(provider));

  std::string out = "https://";
  out += app_host;
  out += kAuthorizePath;
  out += '?';
  out += url::form_urlencode(pairs);
  return out;
}

void SignIn::cancel() {
  attempt.reset();
  finishing = false;
  ++generation;
}

CallbackOutcome SignIn::callback(std::string_view text, Clock::time_point now) {
  std::optional<Callback> parsed = parse_callback(text);
  if (!parsed || !attempt) return Rejected{};
  // A late or foreign callback leaves the attempt in place: the right one may still come, and
  // the expiry task clears it in any case.
  if (!is_young(*attempt, now)) return Rejected{};
  if (!same_token(parsed->state, attempt->state)) return Rejected{};

  Attempt taken = std::move(*attempt);
  attempt.reset();
  if (parsed->refused) {
    ++generation;
    return Canceled{};
  }
  finishing = true;
  return Code{std::move(*parsed->code), std::move(taken)};
}

bool SignIn::expire(std::uint64_t expected_generation, Clock::time_point now) {
  if (generation != expected_generation) return false;
  if (attempt && is_young(*attempt, now)) return false;
  if (finishing) return false;
  attempt.reset();
  finishing = false;
  ++generation;
  return true;
}

}  // namespace kestrin::signin
