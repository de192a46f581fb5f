// For tests only: an http::Client that answers from a script and keeps a record of every
// request, so that code above the http module is tested without a network. The one fake client
// of the project; header-only, linked by no library.
//
//   http::testing::FakeClient client({{200, R"({"ok":true})"}, Reply::failing(Error::kTimeout)});
//   client.on("/api/v1/web/me", {200, R"({"authenticated":false})"});  // for that path, always
//   run_the_code_under_test(client);
//   EXPECT_EQ(client.requests().size(), 2u);
//   EXPECT_TRUE(client.used_every_reply());
//
// Where the code under test makes its own clients (a make_client function), share() hands out
// clients that all answer from, and record into, one FakeClient.
//
// Thread-safe: requests may come from workers while the test reads the record.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"

namespace kestrin::http::testing {

// One scripted answer: a response, or a failure after part of the body went out.
struct Reply {
  Reply(long status_code, std::string body_text,
        std::vector<std::pair<std::string, std::string>> header_fields = {})
      : status(status_code), headers(std::move(header_fields)), body(std::move(body_text)) {}

  // The request fails with `e` after `sent` bytes of `b` went to the body sink (all of it when
  // not given).
  static Reply failing(Error e, std::string b = {}, std::optional<std::size_t> sent = {}) {
    Reply r(200, std::move(b));
    r.error = e;
    r.cut_at = sent;
    return r;
  }

  long status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body sink gets the body in pieces of this size.
  std::size_t piece = 1000;
  // After the body (or the part of it that was sent): fail with this instead of answering.
  std::optional<Error> error;
  // Only this many bytes of the body are sent before the error.
  std::optional<std::size_t> cut_at;
  // Answered as a client with ClientOptions::answer_oversized answers a body past its limit.
  bool body_too_large = false;
};

class FakeClient final : public Client {
 public:
  // Answers requests with `script`, in order. A request with no answer left (and none for its
  // path) fails with kConnect and is counted as unexpected.
  explicit FakeClient(std::vector<Reply> script = {}) : script_(script.begin(), script.end()) {}
  // One answer.
  explicit FakeClient(Reply reply) : FakeClient(std::vector<Reply>{std::move(reply)}) {}

  // Queues `reply` for requests whose address has the path `path` (no query); these queues are
  // used before the general script. The last reply of a path answers every later request for
  // it.
  FakeClient& on(std::string_view path, Reply reply) {
    std::lock_guard lock(mutex_);
    by_path_[std::string(path)].push_back(std::move(reply));
    return *this;
  }

  // Adds `reply` to the end of the general script.
  FakeClient& then(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
    return *this;
  }

  // Drops what was queued for `path` and answers every later request for it with `reply`.
  FakeClient& replace(std::string_view path, Reply reply) {
    std::lock_guard lock(mutex_);
    auto& queue = by_path_[std::string(path)];
    queue.clear();
    queue.push_back(std::move(reply));
    return *this;
  }

  Result<Response, Error> send(const Request& request) override {
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      // Kept without the caller's sink (it may not outlive the call); a stand-in that refuses
      // everything shows that one was given.
      Request kept = request;
      if (kept.body_sink) kept.body_sink = [](std::string_view) { return false; };
      requests_.push_back(std::move(kept));
      reply = next(path_of(request.url));
    }
    if (!reply) return Err{Error::kConnect};
    std::string_view body = reply->body;
    if (reply->cut_at) body = body.substr(0, *reply->cut_at);
    Response response;
    response.status = reply->status;
    response.headers = reply->headers;
    response.body_too_large = reply->body_too_large;
    if (request.body_sink) {
      for (std::size_t at = 0; at < body.size(); at += reply->piece) {
        if (!request.body_sink(body.substr(at, reply->piece))) return Err{Error::kCancelled};
      }
    } else {
      response.body = std::string(body);
    }
    if (reply->error) return Err{*reply->error};
    return response;
  }

  // Every request so far, in order.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // "METHOD path" of every request so far, in order.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Request& r : requests_) out.push_back(r.method + " " + path_of(r.url));
    return out;
  }
  // The general script was used up, and no request went unanswered.
  bool used_every_reply() const {
    std::lock_guard lock(mutex_);
    return script_.empty() && unexpected_ == 0;
  }
  // Requests that found no answer.
  std::size_t unexpected() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
  }

  // A client of its own for each caller (a make_client function), answering from `fake`.
  static std::unique_ptr<Client> share(std::shared_ptr<FakeClient> fake) {
    return std::make_unique<Shared>(std::move(fake));
  }

  // The path of an https address: from the first "/" after the host up to "?" or "#".
  static std::string path_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    const auto slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos || rest[slash] != '/') return "/";
    rest = rest.substr(slash);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
  }

 private:
  class Shared final : public Client {
   public:
    explicit Shared(std::shared_ptr<FakeClient> fake) : fake_(std::move(fake)) {}
    Result<Response, Error> send(const Request& request) override { return fake_->send(request); }

   private:
    std::shared_ptr<FakeClient> fake_;
  };

  // Under mutex_.
  std::optional<Reply> next(const std::string& path) {
    if (auto queue = by_path_.find(path); queue != by_path_.end() && !queue->second.empty()) {
      Reply reply = queue->second.front();
      if (queue->second.size() > 1) queue->second.pop_front();
      return reply;
    }
    if (script_.empty()) {
      ++unexpected_;
      return std::nullopt;
    }
    Reply reply = std::move(script_.front());
    script_.pop_front();
    return reply;
  }

  mutable std::mutex mutex_;
  std::deque<Reply> script_;                          // guarded by mutex_
  std::map<std::string, std::deque<Reply>> by_path_;  // guarded by mutex_
  std::vector<Request> requests_;                     // guarded by mutex_
  std::size_t unexpected_ = 0;                        // guarded by mutex_
};

}  // namespace kestrin::http::testing
