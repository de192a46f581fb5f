/*
 * Turns Set-Cookie text into libsoup cookies and libsoup cookies into plain records, and wraps
 * WebKit's asynchronous cookie calls. list() and add() move the caller's callback into a heap Call
 * that WebKit carries as user data; the completion lambda takes it back and touches nothing of the
 * CookieStore, which may be gone by then. The calls share one cancellable, and a cancelled call
 * drops its callback unrun.
 */
#include "platform/cookie_store.h"

#include <utility>

#include "platform/main_thread.h"

namespace kestrin::platform {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

// What a call in flight needs when its answer comes. Dropped unanswered after a cancel.
template <class Done>
struct Call {
  Done done;
};

}  // namespace

SoupCookiePtr parse_set_cookie(std::string_view value, std::string_view host) {
  const std::string origin_text = "https://" + std::string(host) + "/";
  const std::unique_ptr<GUri, UriDeleter> origin(
      g_uri_parse(origin_text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!origin) return nullptr;
  const std::string header(value);
  // The parser reads a C string: a NUL inside the value would cut it short and let the front part
  // pass for the whole header.
  if (header.find('\0') != std::string::npos) return nullptr;
  return SoupCookiePtr(soup_cookie_parse(header.c_str(), origin.get()));
}

policy::Cookie cookie_record(const SoupCookie* cookie) {
  auto* c = const_cast<SoupCookie*>(cookie);  // libsoup's getters take a non-const cookie
  policy::Cookie record;
  record.name = soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "";
  record.value = soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "";
  if (const char* domain = soup_cookie_get_domain(c)) record.domain = domain;
  if (const char* path = soup_cookie_get_path(c)) record.path = path;
  if (GDateTime* expires = soup_cookie_get_expires(c))
    record.expires = g_date_time_to_unix(expires);
  return record;
}

CookieStore::CookieStore(WebKitCookieManager* manager)
    : manager_(GObjectPtr<WebKitCookieManager>::retain(manager)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

CookieStore::~CookieStore() { shutdown(); }

void CookieStore::shutdown() {
  // The cancellable is kept and stays cancelled, so list() and add() called later return without
  // running their callback.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
}

void CookieStore::list(std::function<void(std::optional<std::vector<policy::Cookie>>)> done) {
  assert_main_thread();
  using Done = std::function<void(std::optional<std::vector<policy::Cookie>>)>;
  if (g_cancellable_is_cancelled(cancellable_.get())) return;
  auto* call = new Call<Done>{std::move(done)};
  webkit_cookie_manager_get_all_cookies(
      manager_.get(), cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Call<Done>> pending(static_cast<Call<Done>*>(data));
        GErrorPtr error;
        GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                      result, error.out());
        // Checked before the callback is touched, as whoever passed it may be gone; returning
        // frees `pending` with it.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (error) {
          pending->done(std::nullopt);
          return;
        }
        std::vector<policy::Cookie> records;
        // An empty store gives a null list, so the answer is an empty vector, distinct from the
        // nullopt of a failure.
        for (GList* item = cookies; item; item = item->next) {
          records.push_back(cookie_record(static_cast<SoupCookie*>(item->data)));
        }
        // The finish call hands over the list and its cookies, so both are freed, after the last
        // record is made.
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        pending->done(std::move(records));
      },
      call);
}

void CookieStore::add(SoupCookiePtr cookie, std::function<void(bool stored)> done) {
  assert_main_thread();
  using Done = std::function<void(bool)>;
  if (g_cancellable_is_cancelled(cancellable_.get())) return;
  auto* call = new Call<Done>{std::move(done)};
  // The cookie is only lent: the parameter frees it when add() returns, while the answer is still
  // to come.
  webkit_cookie_manager_add_cookie(
      manager_.get(), cookie.get(), cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Call<Done>> pending(static_cast<Call<Done>*>(data));
        GErrorPtr error;
        const gboolean stored = webkit_cookie_manager_add_cookie_finish(
            WEBKIT_COOKIE_MANAGER(source), result, error.out());
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        pending->done(stored != FALSE);
      },
      call);
}

}  // namespace kestrin::platform
