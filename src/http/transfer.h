// Inside the http module only: the owning libcurl handles and the cancellable transfer loop of
// Client::send.
//
// Why a multi handle even for one transfer at a time: cancel_all() must end a request that is
// waiting on the network at once, whatever it waits for (name resolution, connect, TLS
// handshake, a silent server). curl_easy_perform gives no way in from another thread, and a
// progress callback runs only about once a second while a transfer is idle. A multi handle
// waits in curl_multi_poll, which curl_multi_wakeup ends from any thread at once; cancel_all()
// wakes every registered multi handle and the loop then sees the cancelled flag. The multi
// handle also keeps the connection cache, so a Client that keeps its own reuses connections.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kestrin::http::internal {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Owning handles: moves are noexcept, copies are deleted (unique_ptr), so nothing is freed twice.
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's global set-up, done once per process by whichever thread comes first; never undone.
// False when it failed (then no handle may be made).
bool curl_ready();

// True once cancel_all() has run. Any thread.
bool cancelled();

// A multi handle that cancel_all() can wake, registered for its whole life. Used by one thread
// at a time; cancel_all() may wake it from any thread.
class Multi {
 public:
  // Nothing when libcurl cannot make a multi handle.
  static std::unique_ptr<Multi> create();
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
  Multi(Multi&&) = delete;
  Multi& operator=(Multi&&) = delete;

  struct Outcome {
    CURLcode code = CURLE_OK;  // the transfer's result when it ran to its end
    bool cancelled = false;    // cancel_all() ended it first (code is then meaningless)
  };

  // Runs the transfer that `easy` is set up for until it ends or cancel_all() runs. `easy` is
  // part of this multi handle only during the call.
  Outcome run(CURL* easy);

 private:
  explicit Multi(CURLM* handle);
  CURLM* handle_;
};

}  // namespace kestrin::http::internal
