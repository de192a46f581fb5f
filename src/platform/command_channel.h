// The page-to-native command channel.
//
// A page calls window.__kestrinInvoke(command, args), which returns a promise. Only top-level
// documents have that function, and only top-level documents carry the relay that reaches the
// shell: the relay lives in a script world of its own (page scripts cannot run there), is
// injected into the top frame only, and holds the one message handler of the channel. The
// page's function and the relay talk through DOM events carrying JSON text, since objects do
// not cross script worlds. A frame inside the page, of any origin, has neither, and cannot
// reach the top document's relay unless it is of the top document's own origin.
//
// Every command is judged by the document that sent it: the relay attaches the address of its
// own document, taken when that document started, and the command is refused unless that
// document is still the main frame's committed one and the capability of its address grants the
// command (policy::page_capability / capability_grants). A page that is being replaced by a load
// already under way keeps what it had, and no more. The channel's own answers:
//   "Not allowed."        the page may not send this command (or any command at all)
//   "Unknown command."    no such command
//   "Invalid arguments."  a declared argument is missing or not a JSON string, or the
//                         arguments are not a JSON object
// Otherwise the command runs: a synchronous one inside the call, on the main thread; an
// asynchronous one on the worker pool. Either answers through its Responder exactly once, with
// a JSON value (the promise resolves) or a message (the promise rejects with that text).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gobject_ptr.h"
#include "policy/hosts.h"
#include "runtime/thread_pool.h"

namespace kestrin::platform {

// The page-side function; defined non-writable and non-configurable on top-level windows.
inline constexpr std::string_view kInvokeFunction = "__kestrinInvoke";

// The channel's own error messages.
inline constexpr std::string_view kNotAllowed = "Not allowed.";
inline constexpr std::string_view kUnknownCommand = "Unknown command.";
inline constexpr std::string_view kInvalidArguments = "Invalid arguments.";

// The answer to one command. Move-only; any thread. The first answer counts and uses the
// responder up; a responder dropped without an answer leaves the page's promise rejected.
class Responder {
 public:
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_null() &&;
  void resolve_bool(bool value) &&;
  void resolve_string(std::string_view value) &&;
  void reject(std::string_view message) &&;

  // A responder that hands its answer to `sink` instead of a page, as the JSON text the channel
  // would send: {"ok":true,"value":...} or {"ok":false,"error":"..."}. For tests of commands.
  static Responder ForTesting(std::function<void(std::string envelope)> sink);

 private:
  friend class CommandChannel;
  struct Reply;
  explicit Responder(std::unique_ptr<Reply> reply) noexcept;
  void send(std::string envelope);

  std::unique_ptr<Reply> reply_;
  std::function<void(std::string)> test_sink_;
};

// A command's declared arguments, each a string.
using CommandArgs = std::map<std::string, std::string, std::less<>>;

enum class CommandKind {
  kSync,   // runs on the main thread inside the call
  kAsync,  // runs on the worker pool
};

struct Command {
  std::string name;
  CommandKind kind = CommandKind::kSync;
  // The arguments the command takes; each must be present and a JSON string. Others are
  // ignored.
  std::vector<std::string> string_args;
  std::function<void(CommandArgs, Responder)> run;
};

class CommandChannel {
 public:
  // Installs the relay and the page-side function on `manager`, the content manager of the
  // main web view only. `pool` runs the asynchronous commands and must outlive the channel.
  // Fails when the manager already has the channel's handler. Main thread.
  static Result<std::unique_ptr<CommandChannel>, std::string> create(
      WebKitUserContentManager* manager, policy::Hosts hosts, runtime::ThreadPool& pool);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // The address of the main frame's committed document: empty before the first commit and after
  // the web process ended. A load under way does not change it until it commits. Main thread.
  const std::string& committed_address() const { return committed_; }

  // The web view whose committed top-level document may send commands. Until it is set, and
  // until a document of it has committed, every command is refused.
  void attach(WebKitWebView* view);

  // Adds (or replaces) a command. Main thread.
  void add(Command command);

 private:
  CommandChannel(WebKitUserContentManager* manager, policy::Hosts hosts, runtime::ThreadPool& pool);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  void dispatch(JSCValue* message, Responder responder);

  GObjectPtr<WebKitUserContentManager> manager_;
  GObjectPtr<WebKitWebView> view_;
  policy::Hosts hosts_;
  runtime::ThreadPool& pool_;
  // The address of the main frame's committed document; empty before the first commit and after
  // the web process ended.
  std::string committed_;
  std::map<std::string, std::shared_ptr<const Command>, std::less<>> commands_;
  ScopedSignal message_signal_;
  std::vector<ScopedSignal> view_signals_;
};

}  // namespace kestrin::platform
