#include "policy/sign_in_card.h"

#include <cstdio>

namespace kestrin::policy {
namespace {

// The card, made once per page and then only updated. The texts are inert: they are set as text
// content, never as markup.
constexpr std::string_view kCardScriptHead =
    "(()=>{"
    "let card=document.getElementById('kestrin-desktop-signin');"
    "if(!card){"
    "card=document.createElement('div');"
    "card.id='kestrin-desktop-signin';"
    "card.setAttribute('style','position:fixed;inset:0;z-index:2147483647;"
    "background:rgba(20,27,35,.55);display:grid;place-items:center;padding:20px;"
    "font-family:system-ui,sans-serif');"
    "const box=document.createElement('div');"
    "box.setAttribute('role','dialog');"
    "box.setAttribute('aria-modal','true');"
    "box.setAttribute('aria-labelledby','kestrin-desktop-signin-title');"
    "box.setAttribute('style','width:min(420px,100%);box-sizing:border-box;background:white;"
    "color:#202936;border-radius:16px;padding:28px;box-shadow:0 15px 45px rgba(0,0,0,.2)');"
    "const title=document.createElement('h2');"
    "title.id='kestrin-desktop-signin-title';"
    "title.setAttribute('style','font-size:22px;margin:0 0 12px');"
    "title.textContent='Kestrin sign-in';"
    "const message=document.createElement('p');"
    "message.id='kestrin-desktop-signin-message';"
    "message.setAttribute('role','status');"
    "message.setAttribute('style','line-height:1.5;margin:0 0 22px');"
    "const button=document.createElement('button');"
    "button.type='button';"
    "button.setAttribute('style','font:inherit;min-height:44px;padding:8px 18px;"
    "border:1px solid #526071;border-radius:9px;background:white;color:#202936');"
    "button.textContent='Cancel';"
    "button.addEventListener('click',()=>{window.__kestrinInvoke('cancel_signin',{})"
    ".catch(()=>{});});"
    "box.append(title,message,button);"
    "card.append(box);"
    "document.body.append(card);"
    "}"
    "card.querySelector('#kestrin-desktop-signin-message').textContent=";
constexpr std::string_view kCardScriptMiddle =
    ";"
    "const button=card.querySelector('button');"
    "button.textContent=";
constexpr std::string_view kCardScriptTail =
    ";"
    "button.focus();"
    "})();";

}  // namespace

std::string_view card_key(CardState state) {
  switch (state) {
    case CardState::kWaiting:
      return "waiting";
    case CardState::kWorking:
      return "working";
    case CardState::kCanceled:
      return "canceled";
    case CardState::kError:
      return "error";
  }
  return "error";
}

CardTexts card_texts(CardState state) {
  switch (state) {
    case CardState::kWaiting:
      return {"Finish signing in in your browser.", "Cancel"};
    case CardState::kWorking:
      return {"Finishing sign-in\u2026", "Cancel"};
    case CardState::kCanceled:
      return {"Sign-in was canceled. You can try again.", "Close"};
    case CardState::kError:
      break;
  }
  return {"Sign-in could not finish. Please try again.", "Close"};
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // U+2028 and U+2029 end a line in older script engines.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string card_script(CardState state) {
  const CardTexts texts = card_texts(state);
  std::string script(kCardScriptHead);
  script += js_string_literal(texts.message);
  script += kCardScriptMiddle;
  script += js_string_literal(texts.button);
  script += kCardScriptTail;
  return script;
}

bool card_allowed_on(std::string_view page_address, const Hosts& hosts) {
  const std::optional<url::Url> page = url::Url::parse(page_address);
  return page && page->scheme() == "https" && page->has_host() && page->hostname() == hosts.app &&
         page->port_or_default() == 443;
}

}  // namespace kestrin::policy
