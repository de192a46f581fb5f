/*
 * Sends one request and reduces its outcome to a bool; the overload taking options builds a client
 * for that single check and passes it on.
 */
#include "http/http.h"

#include <chrono>
#include <string>

namespace kestrin::http {

ClientOptions reachability_options() {
  ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.max_redirects = 10;
  options.read_body = false;
  return options;
}

bool reachable(Client& client, std::string_view url) {
  Request request;
  request.url = std::string(url);
  const Result<Response, Error> answer = client.send(request);
  return answer && answer->success();
}

bool reachable(std::string_view url, const ClientOptions& options) {
  auto client = make_client(options);
  // A client that could not be made reads as false too.
  return client && reachable(**client, url);
}

}  // namespace kestrin::http
