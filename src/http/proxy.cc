/*
 * Remembers proxy answers for a limited time and words the route of an address for people. A
 * cached lookup searches a mutex-guarded table first; on a miss it asks the wrapped resolver and
 * stores a successful answer. The route text comes from reducing the URL to what a resolver is
 * asked, then turning the answers, or the error, into a phrase.
 */
#include "http/proxy.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "http/proxy_resolvers.h"
#include "http/proxy_route.h"

namespace kestrin::http {
namespace internal {
namespace {

class CachedResolver final : public ProxyResolver {
 public:
  CachedResolver(std::shared_ptr<ProxyResolver> inner, std::chrono::steady_clock::duration keep,
                 Clock now)
      : inner_(std::move(inner)), keep_(keep), now_(std::move(now)) {}

  Result<std::vector<std::string>, LookupError> lookup(
      const std::string& uri, std::chrono::steady_clock::time_point deadline) override {
    // A hit returns without looking at the deadline, so even a caller whose deadline has passed
    // gets the kept answer.
    if (std::optional<std::vector<std::string>> kept = find(uri)) return std::move(*kept);
    Result<std::vector<std::string>, LookupError> answers = inner_->lookup(uri, deadline);
    if (answers) keep(uri, *answers);
    return answers;
  }

 private:
  struct Entry {
    std::vector<std::string> answers;
    std::chrono::steady_clock::time_point until;
  };
  // Addresses the shell asks for are few (the service's hosts, the update server and where
  // they redirect); the table is emptied of old entries when it grows past this.
  static constexpr std::size_t kPruneAt = 64;

  std::optional<std::vector<std::string>> find(const std::string& uri) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    const auto found = table_.find(uri);
    // The end is exclusive: kept for 30 s, an answer stored at 100 s is served at 129 s and asked
    // for again at 130 s.
    if (found == table_.end() || found->second.until <= now) return std::nullopt;
    return found->second.answers;
  }

  void keep(const std::string& uri, const std::vector<std::string>& answers) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    // An expired entry stays until its URI is stored again or this sweep runs. 64 is no hard
    // limit: if none of 64 entries has expired, a new URI makes 65.
    if (table_.size() >= kPruneAt) {
      std::erase_if(table_, [now](const auto& entry) { return entry.second.until <= now; });
    }
    table_[uri] = Entry{answers, now + keep_};
  }

  const std::shared_ptr<ProxyResolver> inner_;
  const std::chrono::steady_clock::duration keep_;
  const Clock now_;
  std::mutex mutex_;
  std::map<std::string, Entry> table_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<ProxyResolver> cached_resolver(std::shared_ptr<ProxyResolver> inner,
                                               std::chrono::steady_clock::duration keep,
                                               Clock now) {
  return std::make_shared<CachedResolver>(std::move(inner), keep, std::move(now));
}

}  // namespace internal

std::string route_for(std::string_view url, ProxyResolver* resolver) {
  const std::optional<std::string> uri = internal::lookup_uri(url);
  if (!uri) return "not an https address";
  // Holds the desktop's resolver until the function returns, so that the raw pointer stays valid
  // during the lookup.
  std::shared_ptr<ProxyResolver> desktop;
  if (resolver == nullptr) {
    desktop = desktop_proxy_resolver();
    resolver = desktop.get();
  }
  const auto answers =
      resolver->lookup(*uri, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (!answers) {
    switch (answers.error()) {
      case LookupError::kFailed:
        return "direct (the proxy lookup failed)";
      case LookupError::kTimeout:
        return "unknown (the proxy lookup took too long)";
      case LookupError::kCancelled:
        return "unknown (the program is ending)";
    }
    // Reached only by an error value outside the three enumerators.
    return "unknown";
  }
  return internal::describe(internal::route_from_answers(*answers));
}

}  // namespace kestrin::http
