#pragma once
// One request of an HttpClient run on a Polling worker: the caller's thread
// only waits (interruptible by Ctrl-C), and an interrupted request is left to
// end on its own while the canceller closes its socket at once. Every client
// sends its requests through this.

#include <memory>
#include <string>
#include <utility>

#include "client/http_client.hpp"
#include "client/utility/polling.hpp"

namespace libsorn::client {

// Runs `request(http)` on a Polling worker. The worker shares the client, so
// it stays valid however the wait ends.
template <class F>
auto RunRequest(const std::shared_ptr<HttpClient>& http, F request) {
  ::libsorn::utility::PollingOptions options;
  options.cancel = http->Canceller();
  return ::libsorn::utility::Polling(
      [http, request = std::move(request)]() mutable { return request(*http); },
      std::move(options));
}

}  // namespace libsorn::client
