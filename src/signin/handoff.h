// The hand-off of a matched sign-in into a web session: the requests that turn the callback's
// one-time code into the web application's session cookie (or into its confirmation page).
//
//   1. code exchange     POST /api/v1/native/session/code                  -> token, proof
//   2. browser hand-off  POST /api/v1/native/browser-handoff   (Bearer)    -> hand-off code
//   3. revoke            DELETE /api/v1/native/session         (Bearer)
//   4. browser session   POST /api/v1/web/native/browser-session?action=desktop (Cookie)
//                                                                        -> Set-Cookie, outcome
//
// The native token is revoked on every path that received one, right after its one use. The
// attempt may be cancelled or replaced while the requests run: the still-current test is asked
// after the code exchange, after the revoke and after the browser session's answer, and a stale
// hand-off stops without a word.
//
// GUI-free and blocking: run it on a worker thread, with a client made for it (kHandoffTimeout,
// no redirects followed). It comes in two parts, so that the window's cookies can be read on the
// main thread between them, just before the browser session request. Secrets (the code, the
// verifier, the nonce, the token, the proof, the hand-off code, cookies) go only into the requests
// that need them, never into a log line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/client.h"
#include "signin/signin.h"
#include "url/url.h"

namespace kestrin::signin {

// The service's endpoints on the app host.
inline constexpr std::string_view kCodeExchangePath = "/api/v1/native/session/code";
inline constexpr std::string_view kBrowserHandoffPath = "/api/v1/native/browser-handoff";
inline constexpr std::string_view kRevokePath = "/api/v1/native/session";
inline constexpr std::string_view kBrowserSessionPath = "/api/v1/web/native/browser-session";
// The total time-out of each hand-off request, body included.
inline constexpr std::chrono::seconds kHandoffTimeout{15};
// The name of the web application's session cookie.
inline constexpr std::string_view kSessionCookieName = "kn_web";

// The client options of a hand-off: kHandoffTimeout per request, redirects not followed (a 3xx
// answer is final and fails where a 2xx is needed). Certificate and address options stay at
// the system's defaults.
http::ClientOptions handoff_client_options();

// How a hand-off ended; the caller acts on it.
//
// The attempt is no longer current: stop, show nothing.
struct Stale {};
// A request before the browser session's body failed (code exchange, hand-off code, browser
// session's transport or status): test the attempt again and, when still current, show the
// "error" card.
struct Failed {};
// The browser session's answer was refused after the attempt was found current (unreadable
// body, unknown outcome, "confirm" without a proper code): show the "error" card.
struct FailedAfterCheck {};
// The outcome "signed_in". `set_cookie_values` are the answer's Set-Cookie values, in order,
// that consist only of visible ASCII (bytes 32 to 126) and tab; the caller parses them, keeps
// those named kSessionCookieName, fails (as after the check) when none is left, stores them and
// opens `target`: https://<app host>/app/.
struct SignedIn {
  std::vector<std::string> set_cookie_values;
  url::Url target;
};
// The outcome "confirm": open `target`, https://<app host>/api/v1/web/native/browser-session
// ?code=<the answer's code, form-urlencoded>, in the window. No cookie is stored.
struct Confirm {
  url::Url target;
};

using HandoffOutcome = std::variant<Stale, Failed, FailedAfterCheck, SignedIn, Confirm>;

// Whether the attempt is still the current one (SignIn::is_current under the sign_in lock, taken
// only for the test). Called on the hand-off's thread, never across a request.
using IsCurrent = std::function<bool()>;

// The one-time code of the browser hand-off, to open the browser session with.
struct HandoffCode {
  std::string code;
};

// The first part of the hand-off for the code of a matched callback and the attempt taken with
// it: the code exchange, the hand-off code and the revoke (steps 1 to 3). The hand-off code, or
// how the hand-off ended (Stale or Failed). Blocking (up to four requests of at most
// kHandoffTimeout each); a worker thread. Never throws; every failure is in one debug line.
std::variant<HandoffCode, Stale, Failed> obtain_handoff_code(http::Client& client,
                                                             std::string_view app_host,
                                                             std::string_view code,
                                                             const Attempt& attempt,
                                                             const IsCurrent& is_current);

// The second part: the browser session (step 4) with the hand-off code, carrying `cookie` (the
// window's Cookie header, read just before) when there is one; no Cookie header otherwise, an
// empty value is sent empty. Blocking (one request); a worker thread.
HandoffOutcome open_browser_session(http::Client& client, std::string_view app_host,
                                    const HandoffCode& handoff_code, const Attempt& attempt,
                                    std::optional<std::string> cookie, const IsCurrent& is_current);

// Revokes a native session token: DELETE kRevokePath with the token as bearer. Up to two
// attempts, the second at once after a transport error or a status outside 200-299; the
// result is not reported. Blocking; worker thread.
void revoke_signin(http::Client& client, std::string_view app_host, std::string_view token);

}  // namespace kestrin::signin
