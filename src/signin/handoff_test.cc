/*
 * Drives the hand-off end to end against scripted replies and compares what was sent, what was
 * asked and how it ended with a table of cases. A case lists the replies, the answers of the
 * still-current test and the requests expected; run_case feeds them to a fake client, runs both
 * parts through run_handoff and compares requests and outcome as text. The revoke is also tested
 * on its own. The secrecy test runs the whole table again with the log captured, adds a real
 * client that cannot connect, and searches the log lines and error texts for the fixed secrets,
 * which the requests and replies are built from.
 */
#include "signin/handoff.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "http/testing/fake_client.h"
#include "http/testing/fixed_proxies.h"

namespace kestrin::signin {
namespace {

using Answer = http::testing::Reply;
using http::testing::FakeClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kHost = "app.kestrin.test";

// `n` characters of the URL-safe Base64 alphabet, starting at `offset` (so the values differ).
std::string token(std::size_t n, std::size_t offset) {
  // The alphabet has 64 characters and the step of 7 shares no factor with 64, so up to 64
  // characters come out without a repeat. token(43, 1) takes the indexes 1, 8, 15, 22 and begins
  // "BIPW". With one offset a shorter value is a prefix of a longer one: token(42, 5) is kToken
  // without its last character, so the cases with 42 and 44 characters differ from a good value in
  // length alone.
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kAlphabet[(i * 7 + offset) % kAlphabet.size()];
  return out;
}

// These constants are built at start-up in the order they are written here. One that uses another,
// as kSecrets and the ready-made replies do, has to stay below it, or it would read a string not
// yet constructed.
const std::string kCode = token(43, 1);
const Attempt kAttempt{token(43, 2), token(43, 3), token(43, 4), Clock::time_point{}, 7};
const std::string kToken = token(43, 5);
// 46 characters with a slash: unlike the token and the codes, the proof is bound neither to 43
// characters nor to the URL-safe alphabet.
const std::string kProof = "proof/" + token(40, 6);
const std::string kHandoffCode = token(43, 8);
const std::string kConfirmCode = token(43, 9);
// The value of kn_web is listed in kSecrets a second time by itself, as token(30, 11), so that a
// line holding only the value and not the whole header is caught too.
const std::string kCookie = "a=" + token(20, 10) + "; kn_web=" + token(30, 11);

// Every value that must stay out of logs and error texts.
const std::vector<std::string> kSecrets = {
    kCode,  kAttempt.verifier, kAttempt.state, kAttempt.nonce, kToken,
    kProof, kHandoffCode,      kConfirmCode,   kCookie,        token(30, 11)};

Answer reply(long status, std::string body, Headers headers = {}) {
  return Answer(status, std::move(body), std::move(headers));
}
// A reply that carries an error instead of a status: the request ends in a transport failure, and
// the secrecy test later collects the text of that error.
Answer broken(http::Error error) { return Answer::failing(error); }

// The values are pasted between the quotes without JSON escaping, here and in the two builders
// below. A quote or backslash in an argument would break the body, and the case would then fail
// for another reason than the one it names.
std::string exchange_body(const std::string& token_value = kToken,
                          const std::string& proof = kProof) {
  return R"({"token":")" + token_value + R"(","desktop_proof":")" + proof + R"("})";
}
std::string handoff_body(const std::string& code = kHandoffCode) {
  return R"({"code":")" + code + R"("})";
}
std::string confirm_body(const std::string& code = kConfirmCode) {
  return R"({"outcome":"confirm","code":")" + code + R"("})";
}

// The good replies, one for each step. A case swaps out just the reply it is about, so the
// requests before it are known to succeed.
const Answer kExchanged = reply(200, exchange_body());
const Answer kHandedOff = reply(200, handoff_body());
const Answer kRevoked = reply(204, "");
// Two cookies, one of them not the session cookie: both must reach the outcome, in this order,
// since picking kn_web out is left to the caller. The same headers also go with refused answers,
// which must not end as signed in because of them.
const Headers kSetCookies = {{"Set-Cookie", "kn_web=abc; Path=/; Secure; HttpOnly"},
                             {"Set-Cookie", "other=1"}};
const Answer kSignedIn = reply(200, R"({"outcome":"signed_in"})", kSetCookies);
const std::string kSignedInOutcome =
    "signed in: kn_web=abc; Path=/; Secure; HttpOnly | other=1 -> https://app.kestrin.test/app/";
const std::string kConfirmOutcome =
    "confirm -> https://app.kestrin.test/api/v1/web/native/browser-session?code=" + kConfirmCode;

// One readable line per request: method, address, headers ("!" marks a sensitive one), body.
std::string describe(const http::Request& r) {
  // The whole request becomes one string, so a comparison also covers the order of the headers and
  // the sensitive mark. A missing body and an empty one read differently: " | no body" against " |
  // body ".
  std::string out = r.method + " " + r.url;
  for (const http::Header& h : r.headers) {
    out += " | " + h.name + (h.sensitive ? "!" : "") + ": " + h.value;
  }
  out += r.body ? " | body " + *r.body : " | no body";
  return out;
}

std::string describe(const HandoffOutcome& outcome) {
  // One overload for each alternative and no catch-all: a new alternative in HandoffOutcome stops
  // this from compiling until it gets its own text here.
  struct Describe {
    std::string operator()(const Stale&) const { return "stale"; }
    std::string operator()(const Failed&) const { return "failed"; }
    std::string operator()(const FailedAfterCheck&) const { return "failed after check"; }
    std::string operator()(const SignedIn& s) const {
      std::string out = "signed in:";
      // The first value follows a space and the later ones " | ". With no values the text is
      // "signed in: -> " and the target, which is what the case without Set-Cookie expects.
      for (std::size_t i = 0; i < s.set_cookie_values.size(); ++i) {
        out += (i == 0 ? " " : " | ") + s.set_cookie_values[i];
      }
      return out + " -> " + s.target.href();
    }
    std::string operator()(const Confirm& c) const { return "confirm -> " + c.target.href(); }
  };
  return std::visit(Describe{}, outcome);
}

// A value stands for one request, not for one stage: a revoke that is tried again appears as
// kRevoke twice in a row.
enum class Step { kExchange, kHandoff, kRevoke, kSession };

// The two fields with defaults come last so that most rows can leave them out. Rows are filled by
// position, so a row that sets only the proof has to write std::nullopt for the cookie first.
struct Case {
  std::string_view name;
  std::vector<Answer> answers;  // one per request, in order
  std::vector<bool> current;    // the still-current test's answers; every one must be asked
  std::vector<Step> steps;      // the requests expected, in order
  std::string outcome;          // describe() of the expected outcome
  // Three states matter: nullopt expects no Cookie header, an empty string expects the header with
  // an empty value, and other text is expected unchanged.
  std::optional<std::string> cookie = std::nullopt;  // what session_cookie gives
  std::string proof = kProof;                        // the proof the hand-off passes on
};

// The exact request of each step.
std::string expected_request(Step step, const Case& c) {
  // The expected text is written out by hand and not built from the constants in the header, so a
  // changed path or field name shows up as a failure. Bodies are compared as text, which makes the
  // order of the JSON keys and the lack of spaces part of the expectation.
  const std::string app = "https://" + std::string(kHost);
  switch (step) {
    case Step::kExchange:
      return "POST " + app + "/api/v1/native/session/code | Content-Type: application/json" +
             R"( | body {"client_id":"desktop-production","code":")" + kCode +
             R"(","code_verifier":")" + kAttempt.verifier +
             R"(","redirect_uri":"kestrin://auth/callback"})";
    case Step::kHandoff:
      return "POST " + app + "/api/v1/native/browser-handoff | Authorization!: Bearer " + kToken +
             R"( | Content-Type: application/json | body {"attempt_nonce":")" + kAttempt.nonce +
             R"(","desktop_proof":")" + c.proof + R"(","next":"desktop"})";
    case Step::kRevoke:
      return "DELETE " + app + "/api/v1/native/session | Authorization!: Bearer " + kToken +
             " | no body";
    case Step::kSession:
      // The test is on the optional and not on its text, so an empty cookie still yields " |
      // Cookie!: ". No Authorization header is expected here: the native token has been revoked by
      // this point, and the hand-off code in the body takes its place.
      return "POST " + app +
             "/api/v1/web/native/browser-session?action=desktop | Content-Type: application/json" +
             (c.cookie ? " | Cookie!: " + *c.cookie : "") + R"( | body {"attempt_nonce":")" +
             kAttempt.nonce + R"(","code":")" + kHandoffCode + R"("})";
  }
  // Reached by none of the four steps; it gives the function a return value after the switch, and
  // an empty text matches no described request.
  return "";
}

// The hooks of a hand-off as the program gives them: the still-current test, and the window's
// Cookie header read between the two parts.
struct HandoffHooks {
  IsCurrent is_current;
  // Called at most once in a run, and only when the first part gave a hand-off code.
  std::function<std::optional<std::string>()> session_cookie;
};

// Both parts of the hand-off, one after the other, as the program runs them.
HandoffOutcome run_handoff(http::Client& client, std::string_view app_host, std::string_view code,
                           const Attempt& attempt, const HandoffHooks& hooks) {
  std::variant<HandoffCode, Stale, Failed> first =
      obtain_handoff_code(client, app_host, code, attempt, hooks.is_current);
  // The two early endings are carried over into the wider variant by hand, because the first part
  // returns a variant of its own. Past these lines `first` can only hold a HandoffCode, so
  // std::get cannot throw.
  if (std::holds_alternative<Stale>(first)) return Stale{};
  if (std::holds_alternative<Failed>(first)) return Failed{};
  // The cookie is read while the arguments are evaluated, after the revoke and before the browser
  // session request. Reading it earlier would hand over cookies that may have changed during the
  // first requests.
  return open_browser_session(client, app_host, std::get<HandoffCode>(first), attempt,
                              hooks.session_cookie(), hooks.is_current);
}

// Runs one case; checks the requests, the hooks' use and the outcome.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  FakeClient client(c.answers);
  // The hooks below capture these counters and the case by reference. That holds because the
  // hand-off is blocking and has finished with the hooks before run_case returns.
  std::size_t current_asked = 0;
  int cookie_asked = 0;
  HandoffHooks hooks;
  hooks.is_current = [&] {
    // A question beyond the list is recorded as a failure and answered with true, so that the run
    // goes on and the comparisons below still show which requests were sent.
    if (current_asked >= c.current.size()) {
      ADD_FAILURE() << "still-current test asked once too often";
      return true;
    }
    // Both returns of the lambda must deduce to the same type. An element of a vector<bool> may be
    // a proxy object and not a bool, hence the cast.
    return static_cast<bool>(c.current[current_asked++]);
  };
  hooks.session_cookie = [&] {
    ++cookie_asked;
    return c.cookie;
  };

  const HandoffOutcome outcome = run_handoff(client, kHost, kCode, kAttempt, hooks);

  // Outcome and requests are compared first, then the reverse check is made: replies left over
  // mean that a request is missing, and a lower count of questions means that a still-current test
  // was left out.
  EXPECT_EQ(describe(outcome), c.outcome);
  std::vector<std::string> sent;
  for (const http::Request& r : client.requests()) sent.push_back(describe(r));
  std::vector<std::string> expected;
  for (Step step : c.steps) expected.push_back(expected_request(step, c));
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(client.used_every_reply());
  EXPECT_EQ(current_asked, c.current.size());
  // The count is 1 when the browser session is expected and 0 otherwise, so a hand-off that ends
  // early must not read the window's cookies at all.
  EXPECT_EQ(cookie_asked, std::count(c.steps.begin(), c.steps.end(), Step::kSession));
}

using enum Step;

// Every way a hand-off can end. The still-current test is asked after the code exchange, after
// the revoke and after the browser session's answer.
std::vector<Case> all_cases() {
  // 510 letters and one two-byte character. The row that uses it must succeed, while the one with
  // 512 letters, also 512 bytes long, must fail: the limit counts characters and not bytes.
  const std::string proof_511 = std::string(510, 'p') + "\xC3\xA9";  // 511 characters, 512 bytes
  // In a row, the number of replies equals the number of steps, and the number of current answers
  // tells how far the run got: none when the code exchange fails, one when it is stale right after
  // it, two when it ends before the browser session's body is judged, three when that body is
  // reached. Replies with a bad status often carry a body that would otherwise be accepted, so the
  // status alone has to cause the failure. "revoke failing twice" sends five requests, the most in
  // one run: exchange, hand-off, two revokes and session.
  return {
      // The whole way.
      {"signed in",
       {kExchanged, kHandedOff, kRevoked, kSignedIn},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       kSignedInOutcome},
      {"signed in, with the window's cookies",
       {kExchanged, kHandedOff, kRevoked, kSignedIn},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       kSignedInOutcome,
       kCookie},
      {"signed in, with an empty Cookie header when no cookie takes part",
       {kExchanged, kHandedOff, kRevoked, kSignedIn},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       kSignedInOutcome,
       ""},
      {"signed in without Set-Cookie: the caller finds no kn_web",
       {kExchanged, kHandedOff, kRevoked, reply(201, R"({"outcome":"signed_in","code":5})")},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "signed in: -> https://app.kestrin.test/app/"},
      {"only visible ASCII Set-Cookie values are passed on",
       {kExchanged, kHandedOff, kRevoked,
        reply(200, R"({"outcome":"signed_in"})",
              {{"Set-Cookie", "ctl=\x01x"},
               {"Set-Cookie", "kn_web=a\tb"},
               {"Set-Cookie", "utf=\xC3\xA9"},
               {"Set-Cookie", "del=\x7F"},
               {"X-Other", "kn_web=no"},
               {"set-cookie", "lower=1"}})},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "signed in: kn_web=a\tb | lower=1 -> https://app.kestrin.test/app/"},
      {"a proof of 511 characters",
       {reply(200, exchange_body(kToken, proof_511)), kHandedOff, kRevoked, kSignedIn},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       kSignedInOutcome,
       std::nullopt,
       proof_511},
      {"confirm",
       {kExchanged, kHandedOff, kRevoked, reply(200, confirm_body(), kSetCookies)},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       kConfirmOutcome},
      {"confirm with a code that needs encoding",
       {kExchanged, kHandedOff, kRevoked, reply(200, confirm_body("a b+c/d=e&f" + token(32, 12)))},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "confirm -> https://app.kestrin.test/api/v1/web/native/browser-session?code=a+b%2Bc%2Fd%3De%"
       "26f" +
           token(32, 12)},

      // Code exchange: fails before there is a token; nothing to revoke, nothing asked.
      {"code exchange: transport error",
       {broken(http::Error::kTimeout)},
       {},
       {kExchange},
       "failed"},
      {"code exchange: status 500", {reply(500, exchange_body())}, {}, {kExchange}, "failed"},
      {"code exchange: a redirect is not followed",
       {reply(302, exchange_body())},
       {},
       {kExchange},
       "failed"},
      {"code exchange: not JSON", {reply(200, "token=" + kToken)}, {}, {kExchange}, "failed"},
      {"code exchange: not an object",
       {reply(200, "[\"" + kToken + "\"]")},
       {},
       {kExchange},
       "failed"},
      {"code exchange: no token",
       {reply(200, R"({"desktop_proof":"p"})")},
       {},
       {kExchange},
       "failed"},
      {"code exchange: token not a string",
       {reply(200, R"({"token":12,"desktop_proof":"p"})")},
       {},
       {kExchange},
       "failed"},
      {"code exchange: token of 42 characters",
       {reply(200, exchange_body(token(42, 5)))},
       {},
       {kExchange},
       "failed"},
      {"code exchange: token of 44 characters",
       {reply(200, exchange_body(token(44, 5)))},
       {},
       {kExchange},
       "failed"},
      {"code exchange: no proof",
       {reply(200, R"({"token":")" + kToken + R"("})")},
       {},
       {kExchange},
       "failed"},
      {"code exchange: proof not a string",
       {reply(200, R"({"token":")" + kToken + R"(","desktop_proof":null})")},
       {},
       {kExchange},
       "failed"},
      {"code exchange: empty proof",
       {reply(200, exchange_body(kToken, ""))},
       {},
       {kExchange},
       "failed"},
      {"code exchange: proof of 512 characters",
       {reply(200, exchange_body(kToken, std::string(512, 'p')))},
       {},
       {kExchange},
       "failed"},
      {"code exchange: a key given twice",
       {reply(200,
              R"({"token":")" + kToken + R"(","token":")" + kToken + R"(","desktop_proof":"p"})")},
       {},
       {kExchange},
       "failed"},

      // Cancelled or replaced while the code exchange ran: the token is revoked, nothing else.
      {"stale after the code exchange",
       {kExchanged, kRevoked},
       {false},
       {kExchange, kRevoke},
       "stale"},
      {"stale after the code exchange, revoke failing twice",
       {kExchanged, reply(500, ""), broken(http::Error::kConnect)},
       {false},
       {kExchange, kRevoke, kRevoke},
       "stale"},

      // Browser hand-off: the token is revoked all the same, then the failure.
      {"hand-off: status 500",
       {kExchanged, reply(500, handoff_body()), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"hand-off: status 500, revoke failing twice",
       {kExchanged, reply(500, handoff_body()), broken(http::Error::kTimeout), reply(401, "")},
       {true, true},
       {kExchange, kHandoff, kRevoke, kRevoke},
       "failed"},
      {"hand-off: transport error",
       {kExchanged, broken(http::Error::kTls), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"hand-off: not JSON",
       {kExchanged, reply(200, kHandoffCode), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"hand-off: no code",
       {kExchanged, reply(200, "{}"), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"hand-off: code not a string",
       {kExchanged, reply(200, R"({"code":true})"), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"hand-off: code of 42 characters",
       {kExchanged, reply(200, handoff_body(token(42, 8))), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"hand-off: code of 44 characters",
       {kExchanged, reply(200, handoff_body(token(44, 8))), kRevoked},
       {true, true},
       {kExchange, kHandoff, kRevoke},
       "failed"},
      {"stale after the revoke",
       {kExchanged, kHandedOff, kRevoked},
       {true, false},
       {kExchange, kHandoff, kRevoke},
       "stale"},
      {"stale after the revoke, the hand-off having failed",
       {kExchanged, reply(503, ""), kRevoked},
       {true, false},
       {kExchange, kHandoff, kRevoke},
       "stale"},

      // Revoke: a failure changes nothing.
      {"revoke failing once",
       {kExchanged, kHandedOff, broken(http::Error::kConnect), kRevoked, kSignedIn},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kRevoke, kSession},
       kSignedInOutcome},
      {"revoke failing twice",
       {kExchanged, kHandedOff, reply(500, ""), reply(302, ""), kSignedIn},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kRevoke, kSession},
       kSignedInOutcome},

      // Browser session: transport and status fail before the last still-current test.
      {"browser session: transport error",
       {kExchanged, kHandedOff, kRevoked, broken(http::Error::kTimeout)},
       {true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed"},
      {"browser session: status 401",
       {kExchanged, kHandedOff, kRevoked, reply(401, R"({"outcome":"signed_in"})", kSetCookies)},
       {true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed"},
      {"browser session: a redirect is not followed",
       {kExchanged, kHandedOff, kRevoked, reply(303, "", {{"Location", "/app/"}})},
       {true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed"},
      // ... the answer itself is judged after it.
      {"browser session: stale after the answer",
       {kExchanged, kHandedOff, kRevoked, kSignedIn},
       {true, true, false},
       {kExchange, kHandoff, kRevoke, kSession},
       "stale"},
      {"browser session: stale after an unreadable answer",
       {kExchanged, kHandedOff, kRevoked, reply(200, "not json")},
       {true, true, false},
       {kExchange, kHandoff, kRevoke, kSession},
       "stale"},
      {"browser session: not JSON",
       {kExchanged, kHandedOff, kRevoked, reply(200, "signed_in")},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: not an object",
       {kExchanged, kHandedOff, kRevoked, reply(200, R"(["signed_in"])")},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: no outcome",
       {kExchanged, kHandedOff, kRevoked, reply(200, "{}", kSetCookies)},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: outcome not a string",
       {kExchanged, kHandedOff, kRevoked, reply(200, R"({"outcome":1})", kSetCookies)},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: unknown outcome",
       {kExchanged, kHandedOff, kRevoked, reply(200, R"({"outcome":"Signed_In"})", kSetCookies)},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: outcome given twice",
       {kExchanged, kHandedOff, kRevoked,
        reply(200, R"({"outcome":"signed_in","outcome":"signed_in"})", kSetCookies)},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: confirm without code",
       {kExchanged, kHandedOff, kRevoked, reply(200, R"({"outcome":"confirm"})")},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: confirm with a code that is not a string",
       {kExchanged, kHandedOff, kRevoked, reply(200, R"({"outcome":"confirm","code":43})")},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: confirm with a code of 42 characters",
       {kExchanged, kHandedOff, kRevoked, reply(200, confirm_body(token(42, 9)))},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
      {"browser session: confirm with a code of 44 characters",
       {kExchanged, kHandedOff, kRevoked, reply(200, confirm_body(token(44, 9)))},
       {true, true, true},
       {kExchange, kHandoff, kRevoke, kSession},
       "failed after check"},
  };
}

TEST(Handoff, EndsAsEachCaseRequires) {
  // Each case gets a fresh fake client and fresh counters inside run_case, so the rows do not
  // depend on their order.
  for (const Case& c : all_cases()) run_case(c);
}

// Covers the limits of the retry without a hand-off around it. The function returns nothing, so
// the requests received are the only thing to judge by.
TEST(Revoke, TriesAtMostTwiceAndNeverFails) {
  struct RevokeCase {
    std::string_view name;
    std::vector<Answer> answers;
  };
  // 299 is the last status that counts as success and ends the revoke with one request; 307 lies
  // outside the range and leads to a second one. In the last row both attempts fail and the call
  // still returns normally.
  const RevokeCase cases[] = {
      {"revoked at once", {reply(200, "")}},
      {"any 2xx ends it", {reply(299, "")}},
      {"a failed status, then revoked", {reply(500, ""), reply(204, "")}},
      {"a transport error, then revoked", {broken(http::Error::kConnect), reply(204, "")}},
      {"a redirect counts as a failure", {reply(307, ""), reply(200, "")}},
      {"failing twice", {reply(500, ""), broken(http::Error::kTimeout)}},
  };
  const std::string expected =
      "DELETE https://app.kestrin.test/api/v1/native/session | "
      "Authorization!: Bearer " +
      kToken + " | no body";
  for (const RevokeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClient client(c.answers);
    revoke_signin(client, kHost, kToken);
    // Where a row has two replies, this proves that the second attempt was made. The loop after it
    // requires the repeat to be the same request as the first, bearer token included.
    EXPECT_TRUE(client.used_every_reply());
    for (const http::Request& r : client.requests()) EXPECT_EQ(describe(r), expected);
  }
}

// Collects the debug lines written while it lives.
class LogLines {
 public:
  LogLines() {
    // The sink holds a pointer to this object, which is why copying is deleted below. The text is
    // copied into a string because the view is only handed in for the call, and the lock covers
    // lines written from another thread.
    log::set_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // The sink is taken out before the members are destroyed; left in place, the next log line would
  // write into a vector that is gone.
  ~LogLines() { log::set_sink_for_testing({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Returns a copy made under the lock, so the caller can go through the lines while new ones are
  // still being added.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A local port with nothing listening: bound once to get a free number, then closed.
int closed_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0, which asks the system to choose a free one. getsockname
  // then writes the chosen number back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // If either call fails the port stays 0, which the caller has to check for. Nothing calls
  // listen, so a connection to the port is refused.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

TEST(HandoffSecrecy, NoSecretReachesALogLineOrAnErrorText) {
  // Has to come before the first request: only lines written while it lives are searched.
  LogLines log;
  std::vector<std::string> error_texts;
  for (const Case& c : all_cases()) {
    run_case(c);
    for (const Answer& a : c.answers) {
      // Only replies made by broken() carry an error; the others have no text to collect.
      if (a.error) error_texts.emplace_back(http::to_string(*a.error));
    }
  }
  // The real client too, failing to connect (every request is logged by it as well).
  const int port = closed_port();
  ASSERT_NE(port, 0);
  http::ClientOptions options = handoff_client_options();
  options.resolve = {std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1"};
  options.proxies = std::make_shared<http::testing::FixedProxies>();
  auto client = http::make_client(options);
  // The result wraps a pointer to the client, hence the two dereferences below: one for the result
  // and one for the pointer. Without this check a failed creation would be dereferenced.
  ASSERT_TRUE(client);
  // The still-current test answers true throughout, so the outcome "failed" can only come from the
  // requests themselves.
  HandoffHooks hooks{[] { return true; }, [] { return kCookie; }};
  const HandoffOutcome outcome = run_handoff(
      **client, std::string(kHost) + ":" + std::to_string(port), kCode, kAttempt, hooks);
  EXPECT_EQ(describe(outcome), "failed");
  // The run above ends at the code exchange and never has a token to revoke. This direct call
  // makes the real client send a bearer token as well, so that its log lines for such a request
  // are searched too.
  revoke_signin(**client, std::string(kHost) + ":" + std::to_string(port), kToken);

  const std::vector<std::string> lines = log.lines();
  // With an empty log the searches below would all pass without proving anything. This check and
  // the two for exact lines make sure that the real client's failures were captured; those lines
  // name the method, the path and the error, but not the host.
  EXPECT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "http: POST /api/v1/native/session/code failed: connect"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "http: DELETE /api/v1/native/session failed: connect"),
      lines.end());
  // Each secret is looked for as a whole, in the lines of the fake runs and of the real client
  // alike.
  for (const std::string& secret : kSecrets) {
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    for (const std::string& text : error_texts) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  // Catches what the list of secrets does not hold: the value "abc" that the replies set for
  // kn_web is not in kSecrets, but a logged Set-Cookie value would contain "kn_web=", and a logged
  // Authorization header would contain "Bearer" whatever token follows it.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    EXPECT_EQ(line.find("kn_web="), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kestrin::signin
