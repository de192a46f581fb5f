#include "platform/command_channel.h"

#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/log.h"
#include "platform/main_thread.h"
#include "platform/page_scripts.h"
#include "policy/shell_rules.h"

namespace kestrin::platform {
namespace {

using Json = nlohmann::json;

constexpr const char* kHandlerName = "kestrin";
constexpr const char* kWorldName = "kestrin-channel";
// The largest message a page may send.
constexpr std::size_t kMaxMessageBytes = 1 << 20;

// The relay, in the channel's own script world of the top frame. It takes the requests of the
// page's function from DOM events, hands them to the shell, and answers with DOM events. Every
// message carries the address of the relay's own document, taken when the document started: the
// shell judges the command by that document, and page scripts cannot reach this world to change
// it. The shell's answer is a JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
constexpr const char* kRelayScript = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.kestrin;
  const documentAddress = String(document.URL);
  const answer = (id, envelope) => {
    document.dispatchEvent(new CustomEvent('kestrin-channel-reply',
        {detail: '{"id":' + id + ',"reply":' + envelope + '}'}));
  };
  const failed = (message) => JSON.stringify({ok: false, error: String(message)});
  document.addEventListener('kestrin-channel-request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let request;
    try {
      request = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (request === null || typeof request !== 'object' || !Number.isSafeInteger(request.id)) {
      return;
    }
    const id = request.id;
    let message;
    try {
      message = JSON.stringify(
          {command: request.command, args: request.args, document: documentAddress});
    } catch (error) {
      answer(id, failed('Invalid arguments.'));
      return;
    }
    handler.postMessage(message).then(
        (envelope) => answer(id, typeof envelope === 'string' ? envelope : failed('Command failed.')),
        (error) => answer(id, failed(error && error.message ? error.message : error)));
  });
})();
)JS";

// The page's function, in the page's own world of the top frame, defined before any page script
// runs. It keeps its own references to what it uses, so later page scripts cannot bend it.
constexpr const char* kInvokeScript = R"JS((() => {
  'use strict';
  const doc = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const take = Map.prototype.get;
  const drop = Map.prototype.delete;
  const keep = Map.prototype.set;
  let next = 0;
  listen.call(doc, 'kestrin-channel-reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let message;
    try {
      message = parse(text);
    } catch (error) {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    const entry = take.call(pending, message.id);
    if (!entry) return;
    drop.call(pending, message.id);
    const reply = message.reply;
    if (reply !== null && typeof reply === 'object' && reply.ok === true) {
      entry.resolve(reply.value);
    } else {
      entry.reject(reply !== null && typeof reply === 'object' && typeof reply.error === 'string'
          ? reply.error : 'Command failed.');
    }
  });
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    next += 1;
    const id = next;
    let text;
    try {
      text = stringify({id, command, args});
    } catch (error) {
      reject('Invalid arguments.');
      return;
    }
    keep.call(pending, id, {resolve, reject});
    dispatch.call(doc, new Custom('kestrin-channel-request', {detail: text}));
  });
  Object.defineProperty(window, '__kestrinInvoke',
      {value: invoke, writable: false, configurable: false, enumerable: false});
})();
)JS";

std::string json_string(std::string_view text) {
  // Replacement instead of an exception for text that is not valid UTF-8.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string success(std::string_view json_value) {
  return std::string(R"({"ok":true,"value":)") + std::string(json_value) + "}";
}

std::string failure(std::string_view message) {
  return std::string(R"({"ok":false,"error":)") + json_string(message) + "}";
}

}  // namespace

// The pending reply of one message: WebKit's reply object and the script context its value is
// made in. Released on the main thread only.
struct Responder::Reply {
  Reply(WebKitScriptMessageReply* message_reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(message_reply)),
        js(GObjectPtr<JSCContext>::retain(context)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // WebKit's objects go on the main thread only. A reply dropped elsewhere (its way back was
  // refused because the program is ending) is left to the end of the process.
  ~Reply() {
    if (!on_main_thread()) {
      static_cast<void>(js.release());
      return;
    }
    webkit_script_message_reply_unref(reply);
  }

  void answer(const std::string& envelope) {
    assert_main_thread();
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(js.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> js;
};

Responder::Responder(std::unique_ptr<Reply> reply) noexcept : reply_(std::move(reply)) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    Responder dropped(std::move(*this));
    reply_ = std::move(other.reply_);
    test_sink_ = std::move(other.test_sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (!reply_ || on_main_thread()) return;
  // Unanswered: WebKit answers undefined when the reply object goes, which the page reads as a
  // failure. The object must go on the main thread.
  post_to_main_thread([reply = std::move(reply_)] {});
}

void Responder::resolve_null() && { send(success("null")); }
void Responder::resolve_bool(bool value) && { send(success(value ? "true" : "false")); }
void Responder::resolve_string(std::string_view value) && { send(success(json_string(value))); }
void Responder::reject(std::string_view message) && { send(failure(message)); }

Responder Responder::ForTesting(std::function<void(std::string envelope)> sink) {
  Responder responder(nullptr);
  responder.test_sink_ = std::move(sink);
  return responder;
}

void Responder::send(std::string envelope) {
  if (test_sink_) {
    std::exchange(test_sink_, nullptr)(std::move(envelope));
    return;
  }
  if (!reply_) return;
  if (on_main_thread()) {
    std::unique_ptr<Reply> reply = std::move(reply_);
    reply->answer(envelope);
    return;
  }
  post_to_main_thread(
      [reply = std::move(reply_), envelope = std::move(envelope)] { reply->answer(envelope); });
}

Result<std::unique_ptr<CommandChannel>, std::string> CommandChannel::create(
    WebKitUserContentManager* manager, policy::Hosts hosts, runtime::ThreadPool& pool) {
  assert_main_thread();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                              kWorldName)) {
    return Err{std::string("the command channel's message handler is already registered")};
  }
  add_top_frame_script(manager, kRelayScript, kWorldName);
  add_top_frame_script(manager, kInvokeScript);
  return std::unique_ptr<CommandChannel>(new CommandChannel(manager, std::move(hosts), pool));
}

CommandChannel::CommandChannel(WebKitUserContentManager* manager, policy::Hosts hosts,
                               runtime::ThreadPool& pool)
    : manager_(GObjectPtr<WebKitUserContentManager>::retain(manager)),
      hosts_(std::move(hosts)),
      pool_(pool),
      message_signal_(manager, "script-message-with-reply-received::kestrin",
                      G_CALLBACK(&CommandChannel::on_message), this) {}

CommandChannel::~CommandChannel() {
  assert_main_thread();
  message_signal_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_.get(),
                                                                         kHandlerName, kWorldName);
}

void CommandChannel::attach(WebKitWebView* view) {
  assert_main_thread();
  view_signals_.clear();
  committed_.clear();
  view_ = GObjectPtr<WebKitWebView>::retain(view);
  view_signals_.emplace_back(view, "load-changed", G_CALLBACK(&CommandChannel::on_load_changed),
                             this);
  view_signals_.emplace_back(view, "web-process-terminated",
                             G_CALLBACK(&CommandChannel::on_web_process_terminated), this);
}

void CommandChannel::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // A new top-level document replaces the old one at commit: from then on only the new one
  // speaks for the page. The view's address is the committed document's own at this moment.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<CommandChannel*>(self)->committed_ = uri ? uri : "";
}

void CommandChannel::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                               gpointer self) {
  static_cast<CommandChannel*>(self)->committed_.clear();
}

void CommandChannel::add(Command command) {
  assert_main_thread();
  std::string name = command.name;
  commands_[std::move(name)] = std::make_shared<const Command>(std::move(command));
}

gboolean CommandChannel::on_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  auto* channel = static_cast<CommandChannel*>(self);
  channel->dispatch(message, Responder(std::make_unique<Responder::Reply>(
                                 reply, jsc_value_get_context(message))));
  return TRUE;
}

void CommandChannel::dispatch(JSCValue* message, Responder responder) {
  assert_main_thread();
  Json request = Json::value_t::discarded;
  if (jsc_value_is_string(message)) {
    GCharPtr text(jsc_value_to_string(message));
    if (text.view().size() <= kMaxMessageBytes) {
      request = Json::parse(text.view(), nullptr, /*allow_exceptions=*/false);
    }
  }
  // Who is asking: the document that sent the message, as the relay saw it when that document
  // started. It speaks only while it is the main frame's committed document: a page that is
  // being replaced (the view's address already names the next one) gets nothing.
  const auto sender = request.is_object() ? request.find("document") : request.end();
  const bool current = sender != request.end() && sender->is_string() && !committed_.empty() &&
                       sender->get_ref<const Json::string_t&>() == committed_;
  const policy::Capability capability =
      current ? policy::page_capability(committed_, hosts_) : policy::Capability::kNone;
  if (capability == policy::Capability::kNone) {
    log::debug("commands: refused: ",
               current ? "the page has no commands" : "not from the committed document");
    std::move(responder).reject(kNotAllowed);
    return;
  }

  const auto command_field = request.find("command");
  if (command_field == request.end() || !command_field->is_string()) {
    std::move(responder).reject(kUnknownCommand);
    return;
  }
  const std::string& name = command_field->get_ref<const Json::string_t&>();

  const auto registered = commands_.find(name);
  const bool known = registered != commands_.end() ||
                     policy::capability_grants(policy::Capability::kApp, name) ||
                     policy::capability_grants(policy::Capability::kOffline, name);
  if (!known) {
    std::move(responder).reject(kUnknownCommand);
    return;
  }
  if (!policy::capability_grants(capability, name)) {
    std::move(responder).reject(kNotAllowed);
    return;
  }
  if (registered == commands_.end()) {
    std::move(responder).reject(kUnknownCommand);
    return;
  }
  const std::shared_ptr<const Command> command = registered->second;

  // Arguments: an object (absent means none), each declared one a string.
  const auto args_field = request.find("args");
  static const Json kNoArgs = Json::object();
  const Json& args = args_field == request.end() ? kNoArgs : *args_field;
  if (!args.is_object()) {
    std::move(responder).reject(kInvalidArguments);
    return;
  }
  CommandArgs decoded;
  for (const std::string& arg : command->string_args) {
    const auto value = args.find(arg);
    if (value == args.end() || !value->is_string()) {
      std::move(responder).reject(kInvalidArguments);
      return;
    }
    decoded.emplace(arg, value->get_ref<const Json::string_t&>());
  }

  if (command->kind == CommandKind::kSync) {
    command->run(std::move(decoded), std::move(responder));
    return;
  }
  // A task the pool refuses (it is shutting down) is dropped with its responder.
  pool_.post([command, decoded = std::move(decoded), responder = std::move(responder)]() mutable {
    command->run(std::move(decoded), std::move(responder));
  });
}

}  // namespace kestrin::platform
