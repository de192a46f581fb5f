/*
 * Turns the code from a sign-in callback into a browser session by a chain of blocking requests.
 * obtain_handoff_code exchanges the code and the attempt's verifier for a token and a proof,
 * spends both on a hand-off code and revokes the token. open_browser_session then trades the
 * hand-off code for either a page to confirm on or the session's cookies and the app's address.
 * The attempt's nonce goes with both later steps, so the same Attempt must be passed to the two
 * functions. Since an attempt can be overtaken while a request runs, is_current is asked again
 * before a result is handed back.
 */
#include "signin/handoff.h"

#include <cassert>
#include <initializer_list>
#include <utility>

#include "base/log.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "signin/callback.h"

namespace kestrin::signin {
namespace {

// Lengths of the service's answers, in characters.
constexpr std::size_t kTokenLength = 43;
constexpr std::size_t kMaxProofLength = 511;
constexpr std::size_t kHandoffCodeLength = 43;
constexpr std::size_t kConfirmCodeLength = 43;

constexpr std::string_view kJson = "application/json";

// Characters (Unicode scalar values) of a text read from a JSON reply (valid UTF-8).
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // decode_next moves `pos` past one character while the loop counts it, so a two-byte "é" counts
  // as 1. The limits on the replies are in characters, not bytes.
  for (std::size_t pos = 0; pos < text.size(); ++count) utf8::decode_next(text, pos);
  return count;
}

// A compact JSON object of text members. The members are given in ascending byte order of
// their keys, which is the order they are written in.
std::string json_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out = "{";
  std::string_view previous;
  for (const auto& [key, value] : members) {
    // A size of 1 means that only the "{" is written, so the first key has nothing to be compared
    // with. The comparison is strict and so catches a repeated key as well, but just in builds
    // with assertions enabled.
    assert(out.size() == 1 || previous < key);
    previous = key;
    if (out.size() > 1) out += ',';
    json::append_string(out, key);
    out += ':';
    json::append_string(out, value);
  }
  out += '}';
  return out;
}

// Joins the parts as they are: the path must begin with "/", and any value in the query must
// already be encoded.
std::string endpoint(std::string_view app_host, std::string_view path_and_query) {
  std::string url = "https://";
  url += app_host;
  url += path_and_query;
  return url;
}

http::Header bearer(std::string_view token) {
  // Marked sensitive because the value is the token itself.
  return {"Authorization", "Bearer " + std::string(token), /*sensitive=*/true};
}

http::Header json_content() { return {"Content-Type", std::string(kJson)}; }

// Sends `request`; the answer when it came with a status of 200 to 299, otherwise nothing (and
// a debug line naming the step and what went wrong, never a value).
std::optional<http::Response> send_expecting_success(http::Client& client,
                                                     const http::Request& request,
                                                     std::string_view step) {
  auto result = client.send(request);
  if (!result) {
    log::debug("sign-in: ", step, " failed: ", http::to_string(result.error()));
    return std::nullopt;
  }
  // A client made with handoff_client_options follows no redirect, so a 3xx answer also ends here
  // as a failure.
  if (!result->success()) {
    log::debug("sign-in: ", step, " answered status ", result->status);
    return std::nullopt;
  }
  return std::move(*result);
}

// The reply of the code exchange.
struct Session {
  // Authorizes the hand-off request and afterwards its own revocation.
  std::string token;
  // Sent once, in the body of the hand-off request.
  std::string proof;
};

std::optional<Session> exchange_code(http::Client& client, std::string_view app_host,
                                     std::string_view code, const Attempt& attempt) {
  // The verifier comes from the attempt that started the sign-in, so the code is sent together
  // with the secret kept on this side. No reply, an error status and a malformed reply all come
  // back as nothing.
  http::Request request;
  request.method = "POST";
  request.url = endpoint(app_host, kCodeExchangePath);
  request.headers = {json_content()};
  // A key sorts before a longer one that begins with it, so "code" must precede "code_verifier" to
  // satisfy json_object.
  request.body = json_object({
      {"client_id", kClientId},
      {"code", code},
      {"code_verifier", attempt.verifier},
      {"redirect_uri", kRedirectUri},
  });
  auto response = send_expecting_success(client, request, "code exchange");
  if (!response) return std::nullopt;

  auto doc = json::parse(response->body);
  if (!doc) {
    log::debug("sign-in: code exchange reply refused: ", json::to_string(doc.error()));
    return std::nullopt;
  }
  Session session;
  json::Record r(*doc);
  r.text("token", session.token);
  r.text("desktop_proof", session.proof);
  // Asked once after both reads, so a problem with either member refuses the reply.
  if (auto error = r.error()) {
    log::debug("sign-in: code exchange reply refused: ", json::to_string(*error));
    return std::nullopt;
  }
  // The log line gives the expected length and leaves out the token.
  if (characters(session.token) != kTokenLength) {
    log::debug("sign-in: code exchange reply refused: the token is not ", kTokenLength,
               " characters long");
    return std::nullopt;
  }
  const std::size_t proof_length = characters(session.proof);
  if (proof_length < 1 || proof_length > kMaxProofLength) {
    log::debug("sign-in: code exchange reply refused: the desktop proof is not 1 to ",
               kMaxProofLength, " characters long");
    return std::nullopt;
  }
  return session;
}

// The hand-off code, when the browser hand-off gives one.
std::optional<std::string> request_handoff_code(http::Client& client, std::string_view app_host,
                                                const Session& session, const Attempt& attempt) {
  // Needs both halves of the Session: the token goes in the header, the proof in the body beside
  // the attempt's nonce.
  http::Request request;
  request.method = "POST";
  request.url = endpoint(app_host, kBrowserHandoffPath);
  request.headers = {bearer(session.token), json_content()};
  request.body = json_object({
      {"attempt_nonce", attempt.nonce},
      {"desktop_proof", session.proof},
      {"next", "desktop"},
  });
  auto response = send_expecting_success(client, request, "browser hand-off");
  if (!response) return std::nullopt;

  auto doc = json::parse(response->body);
  if (!doc) {
    log::debug("sign-in: browser hand-off reply refused: ", json::to_string(doc.error()));
    return std::nullopt;
  }
  std::string handoff_code;
  json::Record r(*doc);
  r.text("code", handoff_code);
  if (auto error = r.error()) {
    log::debug("sign-in: browser hand-off reply refused: ", json::to_string(*error));
    return std::nullopt;
  }
  if (characters(handoff_code) != kHandoffCodeLength) {
    log::debug("sign-in: browser hand-off reply refused: the code is not ", kHandoffCodeLength,
               " characters long");
    return std::nullopt;
  }
  return handoff_code;
}

// Whether a Set-Cookie value may be handed to the cookie parser: visible ASCII and tab only.
bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    // As an unsigned value, a byte of a UTF-8 sequence such as 0xC3 is 195 and fails the upper
    // limit, whether or not char is signed on the platform.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

// The decision on the browser session's answer, made before the still-current test and
// acted on only after it.
HandoffOutcome read_browser_session(const http::Response& response, std::string_view app_host) {
  std::vector<std::string> cookies;
  for (std::string& value : response.header_values("Set-Cookie")) {
    // A value with other bytes is dropped by itself; the remaining cookies are kept and the answer
    // is still read.
    if (is_visible_ascii(value)) cookies.push_back(std::move(value));
  }

  auto doc = json::parse(response.body);
  if (!doc) {
    log::debug("sign-in: browser session reply refused: ", json::to_string(doc.error()));
    return FailedAfterCheck{};
  }
  json::Record r(*doc);
  std::string outcome;
  // "outcome" is read and checked first, because "code" is required just for a confirmation;
  // asking for it here would refuse a "signed_in" reply without one.
  r.text("outcome", outcome);
  if (auto error = r.error()) {
    log::debug("sign-in: browser session reply refused: ", json::to_string(*error));
    return FailedAfterCheck{};
  }
  if (outcome == "confirm") {
    std::string confirm_code;
    r.text("code", confirm_code);
    if (auto error = r.error()) {
      log::debug("sign-in: browser session confirmation refused: ", json::to_string(*error));
      return FailedAfterCheck{};
    }
    if (characters(confirm_code) != kConfirmCodeLength) {
      log::debug("sign-in: browser session confirmation refused: the code is not ",
                 kConfirmCodeLength, " characters long");
      return FailedAfterCheck{};
    }
    // Only the code's length has been checked, not its characters, so it is encoded before it
    // joins the address: an "&" in it becomes "%26" and cannot start another parameter.
    const std::string address = endpoint(app_host, kBrowserSessionPath) + "?" +
                                url::form_urlencode({{"code", std::move(confirm_code)}});
    auto target = url::Url::parse(address);
    if (!target) {
      log::debug("sign-in: the confirmation page's address does not parse");
      return FailedAfterCheck{};
    }
    return Confirm{std::move(*target)};
  }
  if (outcome == "signed_in") {
    auto target = url::Url::parse(endpoint(app_host, "/app/"));
    if (!target) {
      log::debug("sign-in: the app page's address does not parse");
      return FailedAfterCheck{};
    }
    // The cookies leave this function with this outcome alone; a confirmation drops those that
    // came with its reply.
    return SignedIn{std::move(cookies), std::move(*target)};
  }
  log::debug("sign-in: browser session reply refused: unknown outcome");
  return FailedAfterCheck{};
}

}  // namespace

http::ClientOptions handoff_client_options() {
  http::ClientOptions options;
  options.timeout = kHandoffTimeout;
  // Without redirects, the token and cookies go to no address but the one the request names.
  options.max_redirects = 0;
  return options;
}

void revoke_signin(http::Client& client, std::string_view app_host, std::string_view token) {
  http::Request request;
  request.method = "DELETE";
  request.url = endpoint(app_host, kRevokePath);
  request.headers = {bearer(token)};
  // The second try is made only when the first brought no 2xx answer. After two failures the
  // function returns silently, so callers cannot tell whether the token was revoked, and they may
  // have waited for two time-outs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (send_expecting_success(client, request, "revoke")) return;
  }
}

std::variant<HandoffCode, Stale, Failed> obtain_handoff_code(http::Client& client,
                                                             std::string_view app_host,
                                                             std::string_view code,
                                                             const Attempt& attempt,
                                                             const IsCurrent& is_current) {
  // Code exchange: without a token there is nothing to revoke.
  const std::optional<Session> session = exchange_code(client, app_host, code, attempt);
  if (!session) return Failed{};
  // The service has already issued a token at this point, so an overtaken attempt must revoke it
  // before leaving.
  if (!is_current()) {
    revoke_signin(client, app_host, session->token);
    return Stale{};
  }

  // The token's one use, then its end, whatever the hand-off gave.
  std::optional<std::string> handoff_code =
      request_handoff_code(client, app_host, *session, attempt);
  // Comes before both tests below, so the token is revoked on the stale and failed paths too. It
  // must also follow the hand-off, which still needs the token.
  revoke_signin(client, app_host, session->token);
  // Asked after the revocation, which may itself take a while. Being stale outranks a failed
  // hand-off, so an overtaken attempt does not report Failed from here.
  if (!is_current()) return Stale{};
  if (!handoff_code) return Failed{};
  return HandoffCode{std::move(*handoff_code)};
}

HandoffOutcome open_browser_session(http::Client& client, std::string_view app_host,
                                    const HandoffCode& handoff_code, const Attempt& attempt,
                                    std::optional<std::string> cookie,
                                    const IsCurrent& is_current) {
  // Browser session, with the window's cookies when there are any to give.
  http::Request request;
  request.method = "POST";
  request.url = endpoint(app_host, std::string(kBrowserSessionPath) + "?action=desktop");
  request.headers = {json_content()};
  // With no cookies the header is left out altogether, not sent empty.
  if (cookie) request.headers.push_back({"Cookie", std::move(*cookie), /*sensitive=*/true});
  request.body = json_object({
      {"attempt_nonce", attempt.nonce},
      {"code", handoff_code.code},
  });
  auto response = send_expecting_success(client, request, "browser session");
  // Without a 2xx answer the result is Failed, and is_current has not been asked.
  // FailedAfterCheck, by contrast, comes from a reply that was refused and is returned only for an
  // attempt found current.
  if (!response) return Failed{};

  HandoffOutcome outcome = read_browser_session(*response, app_host);
  // Tested last, after the reply has been read, so nothing slow lies between the test and the
  // return. A stale attempt discards the outcome along with its cookies and address.
  if (!is_current()) return Stale{};
  return outcome;
}

}  // namespace kestrin::signin
