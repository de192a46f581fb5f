#include "signin/callback.h"

#include "url/url.h"

namespace kestrin::signin {
namespace {

// The URL-safe Base64 alphabet: the only characters a query value may hold.
bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_token_text(std::string_view text) {
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Fills `slot` with `value` unless the key was already seen.
bool take_once(std::optional<std::string_view>& slot, std::string_view value) {
  if (slot) return false;
  slot = value;
  return true;
}

}  // namespace

std::optional<Callback> parse_callback(std::string_view text) {
  // The fixed prefix, byte for byte, then a query of bounded length.
  if (!text.starts_with(kCallbackPrefix)) return std::nullopt;
  const std::string_view query = text.substr(kCallbackPrefix.size());
  if (query.empty() || query.size() > kMaxCallbackQuery) return std::nullopt;

  // No escapes, no fragment, no form-encoded spaces: every value is taken literally.
  if (query.find_first_of("%#+") != std::string_view::npos) return std::nullopt;

  // The URL parser must agree with the text as written; any normalisation (stripped white
  // space, escaped bytes, replaced invalid UTF-8) means the text is not in its one plain form.
  const auto url = url::Url::parse(text);
  if (!url || url->href() != text) return std::nullopt;
  if (url->scheme() != "kestrin" || !url->has_host() || url->hostname() != "auth" ||
      url->pathname() != "/callback" || url->port() || !url->username().empty() ||
      !url->password().empty() || url->fragment()) {
    return std::nullopt;
  }

  std::optional<std::string_view> state;
  std::optional<std::string_view> code;
  std::optional<std::string_view> error;
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;  // also every empty piece
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (!is_token_text(value)) return std::nullopt;

    if (key == "state") {
      if (!take_once(state, value)) return std::nullopt;
      if (value.size() < kMinStateLength || value.size() > kMaxStateLength) return std::nullopt;
    } else if (key == "code") {
      if (!take_once(code, value)) return std::nullopt;
      if (value.size() != kCodeLength) return std::nullopt;
    } else if (key == "error") {
      if (!take_once(error, value)) return std::nullopt;
      if (value != kRefusalError) return std::nullopt;
    } else {
      return std::nullopt;
    }

    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }

  if (!state || code.has_value() == error.has_value()) return std::nullopt;

  Callback result;
  result.state = std::string(*state);
  if (code) result.code = std::string(*code);
  result.refused = error.has_value();
  return result;
}

}  // namespace kestrin::signin
