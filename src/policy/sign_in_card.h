// The sign-in card: the modal card the shell lays over an app page while a browser sign-in is
// under way, as a script the main window runs in the page. Pure text.
#pragma once

#include <string>
#include <string_view>

#include "policy/hosts.h"
#include "url/url.h"

namespace kestrin::policy {

// The card's states, by their fixed keys.
enum class CardState { kWaiting, kWorking, kCanceled, kError };

// "waiting", "working", "canceled" or "error".
std::string_view card_key(CardState state);

struct CardTexts {
  std::string_view message;
  std::string_view button;
};

// The message and the button label of a state.
CardTexts card_texts(CardState state);

// `text` as a JavaScript string literal in double quotes: the quotation mark and the backslash
// escaped with a backslash, control characters (and U+2028, U+2029) as \uXXXX escapes, every
// other character as it is.
std::string js_string_literal(std::string_view text);

// The script that shows the card with `state`'s texts: it makes the card once per page (an
// element with the id "kestrin-desktop-signin" appended to the body) and then only updates its
// message and button, and gives the button the keyboard focus. The button sends cancel_signin.
std::string card_script(CardState state);

// The script that removes the card when the page has one.
inline constexpr std::string_view kDismissCardScript =
    "(()=>{const card=document.getElementById('kestrin-desktop-signin');"
    "if(card)card.remove();})();";

// The card is shown only on pages of the app host over https on port 443.
bool card_allowed_on(std::string_view page_address, const Hosts& hosts);

}  // namespace kestrin::policy
