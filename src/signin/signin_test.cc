/*
 * Drives the sign-in state through start, callback, expire and cancel with made-up instants, so
 * that ten-minute limits are checked without waiting. Since the tokens are random, the links are
 * built from the state that start has just drawn, and a copy of the attempt is kept to compare
 * with later. After a step the tests look at the attempt, the generation and `finishing` together,
 * because a rejected call has to leave them as they were, not merely return the right value. Fixed
 * inputs check the challenge function and the provider list.
 */
#include "signin/signin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/crypto.h"

namespace kestrin::signin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kAppHost = "app.kestrin.test";
// The 64 Base64url characters; '=' is not among them, so a padded token fails is_token.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// An arbitrary instant; the tests move time by adding to it.
const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(5);

// The parentheses matter: with braces this would be a two-character string made of the character
// with code 43 and 'c'.
const std::string kCode(43, 'c');

// Puts both values in unescaped and unchecked, so a test can also build links with a wrong length.
std::string code_link(const std::string& state, const std::string& code = kCode) {
  return std::string(kCallbackPrefix) + "state=" + state + "&code=" + code;
}
std::string refusal_link(const std::string& state) {
  return std::string(kCallbackPrefix) + "state=" + state + "&error=access_denied";
}

// The size test also covers the empty string, for which find_first_not_of returns npos just as it
// does for a good token.
bool is_token(const std::string& s) {
  return s.size() == 43 && s.find_first_not_of(kAlphabet) == std::string::npos;
}

TEST(SignInStart, DrawsThreeFreshTokensAndRecordsTheAttempt) {
  SignIn s;
  s.start("google", kAppHost, kT0);
  ASSERT_TRUE(s.attempt);
  // A copy, because the second start below overwrites the attempt held in `s`.
  const Attempt first = *s.attempt;
  EXPECT_TRUE(is_token(first.verifier)) << first.verifier;
  EXPECT_TRUE(is_token(first.state)) << first.state;
  EXPECT_TRUE(is_token(first.nonce)) << first.nonce;
  // Tokens drawn independently from 32 random bytes are equal with negligible chance, so a failure
  // here means that one draw was used twice.
  EXPECT_NE(first.verifier, first.state);
  EXPECT_NE(first.verifier, first.nonce);
  EXPECT_NE(first.state, first.nonce);
  EXPECT_EQ(first.started, kT0);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_FALSE(s.finishing);

  // A second start replaces every secret.
  s.start("google", kAppHost, kT0 + seconds(3));
  ASSERT_TRUE(s.attempt);
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.attempt->generation, 2u);
  EXPECT_EQ(s.attempt->started, kT0 + seconds(3));
  EXPECT_NE(s.attempt->verifier, first.verifier);
  EXPECT_NE(s.attempt->state, first.state);
  EXPECT_NE(s.attempt->nonce, first.nonce);
}

TEST(SignInStart, BuildsTheAuthorizeUrl) {
  struct Case {
    std::string_view provider;
    std::string_view suffix;  // what follows the state pair
  };
  const Case cases[] = {
      {"google", "&provider=google"},
      {"microsoft", "&provider=microsoft"},
      {"Google", ""},  // providers are exact and lower case
      {"google ", ""},
      {"github", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SignIn s;
    const std::string url = s.start(c.provider, kAppHost, kT0);
    ASSERT_TRUE(s.attempt);
    const Attempt& a = *s.attempt;
    // Worked out from the crypto helpers rather than through pkce_challenge, so a mistake in that
    // function shows up as a different URL.
    const std::string challenge = crypto::base64url_encode(crypto::sha256(a.verifier));
    // The whole string is compared, so the order of the pairs counts too, with the provider last.
    // In the redirect address ':' becomes %3A and '/' becomes %2F.
    const std::string expected =
        "https://app.kestrin.test/api/v1/native/authorize?response_type=code"
        "&client_id=desktop-production&redirect_uri=kestrin%3A%2F%2Fauth%2Fcallback"
        "&code_challenge_method=S256&code_challenge=" +
        challenge + "&state=" + a.state + std::string(c.suffix);
    EXPECT_EQ(url, expected) << "provider \"" << c.provider << "\"";
    EXPECT_EQ(url.find(a.nonce), std::string::npos);
    EXPECT_EQ(url.find(a.verifier), std::string::npos);
  }
}

// Compares with a fixed known answer. The URL test goes through the same hash and encoding helpers
// on both sides, so it would not notice an error in them.
TEST(PkceChallenge, MatchesTheS256Example) {
  // The example verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(IsAllowedProvider, ExactLowerCaseNamesOnly) {
  EXPECT_TRUE(is_allowed_provider("google"));
  EXPECT_TRUE(is_allowed_provider("microsoft"));
  // The explicit length 7 keeps the trailing NUL in the view. Without it the length would be found
  // by stopping at the NUL, giving plain "google", which is allowed.
  const std::string_view others[] = {"Google", "MICROSOFT", "google ",
                                     "",       "apple",     std::string_view("google\0", 7)};
  for (std::string_view other : others) {
    EXPECT_FALSE(is_allowed_provider(other)) << other;
  }
}

TEST(SignInCallback, MatchingCodeTakesTheAttemptAndKeepsTheGeneration) {
  // The pairs may come in either order.
  for (bool state_first : {true, false}) {
    SignIn s;
    s.start("microsoft", kAppHost, kT0);
    // Copied before the callback, which moves the attempt out of `s`.
    const Attempt started = *s.attempt;
    const std::string link =
        state_first ? code_link(started.state)
                    : std::string(kCallbackPrefix) + "code=" + kCode + "&state=" + started.state;

    CallbackOutcome out = s.callback(link, kT0 + seconds(10));
    const Code* code = std::get_if<Code>(&out);
    ASSERT_NE(code, nullptr) << "state first: " << state_first;
    EXPECT_EQ(code->code, kCode);
    EXPECT_EQ(code->attempt, started);
    EXPECT_FALSE(s.attempt);
    EXPECT_TRUE(s.finishing);
    // Start made the generation 1 and a matching code does not advance it, which is why the taken
    // attempt still counts as current.
    EXPECT_EQ(s.generation, 1u);
    EXPECT_TRUE(s.is_current(code->attempt));

    // While the hand-off runs, a repeat of the same link (or any other) changes nothing.
    EXPECT_TRUE(std::holds_alternative<Rejected>(s.callback(link, kT0 + seconds(11))));
    // The repeat is turned away because no attempt is left to match, before callback reaches the
    // line that sets `finishing`.
    EXPECT_TRUE(s.finishing);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_TRUE(s.is_current(code->attempt));
  }
}

TEST(SignInCallback, RefusalEndsTheAttemptOnce) {
  SignIn s;
  s.start("google", kAppHost, kT0);
  // Built before the first callback, since that call empties the attempt the state is read from.
  const std::string link = refusal_link(s.attempt->state);

  EXPECT_TRUE(std::holds_alternative<Canceled>(s.callback(link, kT0 + seconds(5))));
  EXPECT_FALSE(s.attempt);
  EXPECT_FALSE(s.finishing);
  // One step from start and one from the refusal.
  EXPECT_EQ(s.generation, 2u);

  // The identical link again finds no attempt.
  EXPECT_TRUE(std::holds_alternative<Rejected>(s.callback(link, kT0 + seconds(6))));
  EXPECT_EQ(s.generation, 2u);
}

TEST(SignInCallback, RejectsWithoutTouchingTheAttempt) {
  SignIn s;
  s.start("google", kAppHost, kT0);
  const Attempt started = *s.attempt;
  std::string other_state = started.state;
  // Changes only the last character, and always to a different one: 'A' becomes 'B', anything else
  // becomes 'A'. The length stays 43, so a length check cannot account for the rejection.
  other_state.back() = other_state.back() == 'A' ? 'B' : 'A';

  // Both lengthened states have 44 characters (42 + 2 and 43 + 1), and so does the lengthened code
  // (43 + 1).
  const std::string rejected[] = {
      code_link(other_state),                         // another attempt's state
      code_link(started.state.substr(0, 42) + "AA"),  // longer state sharing a prefix
      code_link(started.state + started.state.substr(0, 1)),
      code_link(started.state, kCode + "c"),  // not well formed
      refusal_link(other_state),
      "kestrin://open/app",
  };
  // One SignIn serves all the links, which works only as long as each rejection leaves the attempt
  // in place for the next.
  for (const auto& link : rejected) {
    EXPECT_TRUE(std::holds_alternative<Rejected>(s.callback(link, kT0 + seconds(1)))) << link;
    ASSERT_TRUE(s.attempt);
    EXPECT_EQ(*s.attempt, started);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_FALSE(s.finishing);
  }
}

TEST(SignInCallback, IdleStateRejectsEveryCallback) {
  SignIn s;
  EXPECT_TRUE(std::holds_alternative<Rejected>(s.callback(code_link(std::string(43, 's')), kT0)));
  EXPECT_TRUE(
      std::holds_alternative<Rejected>(s.callback(refusal_link(std::string(43, 's')), kT0)));
  EXPECT_EQ(s.generation, 0u);
  EXPECT_FALSE(s.finishing);
  EXPECT_FALSE(s.attempt);
}

TEST(SignInCallback, AcceptsFewerThan600WholeSeconds) {
  struct Case {
    Clock::duration age;
    bool accepted;
  };
  const Case cases[] = {
      {seconds(0), true},
      {seconds(599), true},
      {seconds(599) + milliseconds(999), true},  // still 599 whole seconds
      {seconds(600), false},
      {seconds(601), false},
      {std::chrono::hours(24), false},
  };
  // Each age gets a fresh SignIn, because an accepted callback takes the attempt out.
  for (const auto& c : cases) {
    SignIn s;
    s.start("google", kAppHost, kT0);
    const Attempt started = *s.attempt;
    CallbackOutcome out = s.callback(code_link(started.state), kT0 + c.age);
    // In milliseconds, so that a message tells 599999 from 599000; in whole seconds both would
    // read 599.
    const auto age_ms = std::chrono::duration_cast<milliseconds>(c.age).count();
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<Code>(out)) << age_ms << " ms";
    } else {
      EXPECT_TRUE(std::holds_alternative<Rejected>(out)) << age_ms << " ms";
      // A late callback leaves the attempt for the expiry task.
      ASSERT_TRUE(s.attempt) << age_ms << " ms";
      EXPECT_EQ(*s.attempt, started);
      EXPECT_FALSE(s.finishing);
    }
  }
}

TEST(SignInExpire, ClearsOnlyAnUnansweredAttemptOfItsOwnGeneration) {
  // At this instant the attempt is 601 whole seconds old, and 601 < 600 is false, so it no longer
  // counts as young.
  const Clock::time_point fire = kT0 + kExpiryDelay;

  {  // Nobody answered: the attempt goes and the failure is reported.
    SignIn s;
    s.start("google", kAppHost, kT0);
    // Read after start, so it equals the attempt's own generation, the value expire compares
    // first.
    const std::uint64_t g = s.generation;
    EXPECT_TRUE(s.expire(g, fire));
    EXPECT_FALSE(s.attempt);
    EXPECT_FALSE(s.finishing);
    EXPECT_EQ(s.generation, g + 1);
    // Having advanced the generation, a second run for the same value does nothing.
    EXPECT_FALSE(s.expire(g, fire + seconds(1)));
  }
  {  // A code arrived and the hand-off is running.
    SignIn s;
    s.start("google", kAppHost, kT0);
    const std::uint64_t g = s.generation;
    CallbackOutcome out = s.callback(code_link(s.attempt->state), kT0 + seconds(30));
    ASSERT_TRUE(std::holds_alternative<Code>(out));
    // The generation still matches and no attempt is left to be young, so `finishing` alone makes
    // expire return false here.
    EXPECT_FALSE(s.expire(g, fire));
    EXPECT_TRUE(s.finishing);
    EXPECT_EQ(s.generation, g);
    EXPECT_TRUE(s.is_current(std::get<Code>(out).attempt));
  }
  {  // The attempt is still young (the task's time is checked, not assumed).
    SignIn s;
    s.start("google", kAppHost, kT0);
    const Attempt started = *s.attempt;
    // An age of 599.999 seconds is cut down to 599 whole seconds, which is still under 600.
    EXPECT_FALSE(s.expire(s.generation, kT0 + seconds(599) + milliseconds(999)));
    ASSERT_TRUE(s.attempt);
    EXPECT_EQ(*s.attempt, started);
    EXPECT_EQ(s.generation, 1u);
  }
  {  // The attempt was cancelled in the meantime.
    SignIn s;
    s.start("google", kAppHost, kT0);
    const std::uint64_t g = s.generation;
    s.cancel();
    // Cancel moved the generation from 1 to 2, so the task holding 1 stops at the first
    // comparison.
    EXPECT_FALSE(s.expire(g, fire));
    EXPECT_EQ(s.generation, g + 1);
  }
}

TEST(SignInExpire, SecondStartReplacesTheFirstAttempt) {
  SignIn s;
  s.start("google", kAppHost, kT0);
  const Attempt first = *s.attempt;
  // With a start at 120 seconds, the second attempt is 481 seconds old when the first task fires
  // at 601, and its own task is due at 721.
  const Clock::time_point t1 = kT0 + seconds(120);
  s.start("google", kAppHost, t1);
  const Attempt second = *s.attempt;

  // The first attempt's state no longer matches anything.
  EXPECT_TRUE(
      std::holds_alternative<Rejected>(s.callback(code_link(first.state), kT0 + seconds(121))));
  EXPECT_EQ(*s.attempt, second);

  // The first expiry task fires while the second attempt is young: nothing happens.
  EXPECT_FALSE(s.expire(first.generation, kT0 + kExpiryDelay));
  // The first task carries generation 1 while the current one is 2, so it returns before the age
  // is looked at.
  EXPECT_EQ(*s.attempt, second);
  EXPECT_EQ(s.generation, second.generation);

  // The second one's task clears it.
  EXPECT_TRUE(s.expire(second.generation, t1 + kExpiryDelay));
  EXPECT_FALSE(s.attempt);
}

TEST(SignInExpire, StaleTaskLeavesAnOldAttemptAlone) {
  // Even when the live attempt is past its validity, only the task of its own generation may
  // clear it.
  SignIn s;
  s.start("google", kAppHost, kT0);
  const std::uint64_t first = s.generation;
  s.start("google", kAppHost, kT0 + seconds(1));
  // The live attempt is 4999 seconds old, so its age would not protect it; the mismatch of 1
  // against 2 does.
  EXPECT_FALSE(s.expire(first, kT0 + seconds(5000)));
  EXPECT_TRUE(s.attempt);
  EXPECT_EQ(s.generation, first + 1);
}

TEST(SignInCancel, EndsEveryStateAndAdvancesTheGeneration) {
  struct Case {
    std::string name;
    // Returns void because ASSERT_TRUE leaves the enclosing function with a plain return. A failed
    // assertion therefore ends only the setup, and the loop goes on.
    std::function<void(SignIn&)> setup;
  };
  const Case cases[] = {
      {"idle", [](SignIn&) {}},
      {"pending", [](SignIn& s) { s.start("google", kAppHost, kT0); }},
      {"finishing",
       [](SignIn& s) {
         s.start("google", kAppHost, kT0);
         ASSERT_TRUE(std::holds_alternative<Code>(s.callback(code_link(s.attempt->state), kT0)));
       }},
      {"after a refusal",
       [](SignIn& s) {
         s.start("google", kAppHost, kT0);
         ASSERT_TRUE(
             std::holds_alternative<Canceled>(s.callback(refusal_link(s.attempt->state), kT0)));
       }},
      {"after a time-out",
       [](SignIn& s) {
         s.start("google", kAppHost, kT0);
         ASSERT_TRUE(s.expire(s.generation, kT0 + kExpiryDelay));
       }},
      {"after a cancel", [](SignIn& s) { s.cancel(); }},
  };
  for (const auto& c : cases) {
    SignIn s;
    c.setup(s);
    // Read after the setup, since the starting points differ: 0 when idle, 1 when pending,
    // finishing or cancelled, 2 after a refusal or a time-out.
    const std::uint64_t before = s.generation;
    s.cancel();
    EXPECT_FALSE(s.attempt) << c.name;
    EXPECT_FALSE(s.finishing) << c.name;
    EXPECT_EQ(s.generation, before + 1) << c.name;
  }
}

TEST(SignInIsCurrent, HandOffGoesStaleOnCancelOrNewStart) {
  // Starts an attempt, answers it with a code and returns the taken attempt by value, leaving `s`
  // in the finishing state. Should the callback yield something other than Code, std::get throws
  // and the test fails there.
  auto take = [](SignIn& s) {
    s.start("google", kAppHost, kT0);
    CallbackOutcome out = s.callback(code_link(s.attempt->state), kT0 + seconds(1));
    return std::get<Code>(std::move(out)).attempt;
  };
  {
    SignIn s;
    const Attempt taken = take(s);
    EXPECT_TRUE(s.is_current(taken));
    s.cancel();
    // The taken attempt keeps generation 1 while cancel has moved `s` to 2. A new start has the
    // same effect in the next block.
    EXPECT_FALSE(s.is_current(taken));
  }
  {
    SignIn s;
    const Attempt taken = take(s);
    s.start("google", kAppHost, kT0 + seconds(2));
    EXPECT_FALSE(s.is_current(taken));
    EXPECT_FALSE(s.finishing);  // a new start leaves the finishing state
  }
}

}  // namespace
}  // namespace kestrin::signin
