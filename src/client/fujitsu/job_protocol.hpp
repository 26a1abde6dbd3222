#pragma once
// The exchanges of the Digital Annealer clients with their service, written
// once: the health check with its request-limit retries, the synchronous
// POST with its bounded resends, and the job protocol (submit, poll, fetch,
// recover from the request limit by deleting a job of our own). The
// generations differ only in the settings and error classes given here.
//
// Every request runs on a Polling worker and every pause is an
// interruptible wait, so Ctrl-C ends any exchange within about 100 ms; the
// pause function can be replaced (tests count the pauses instead of waiting).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "client/http_client.hpp"

namespace libsorn::client::fujitsu {

using Milliseconds = std::chrono::milliseconds;
using PauseFunction = std::function<void(Milliseconds)>;

// Waits on a Polling worker; Ctrl-C ends it with "KeyboardInterrupt".
void InterruptiblePause(Milliseconds duration);

// The pause every exchange uses; InterruptiblePause unless replaced.
PauseFunction& PauseHook();

// Whether `error` is the interrupted wait of Polling.
bool IsInterrupt(const std::exception& error);

// Where and as whom the requests go.
struct Endpoint {
  std::string url;
  std::string proxy;  // empty: none
  std::string token;
};

// A request body shared with the request workers, which may outlive an
// interrupted wait.
using Body = std::shared_ptr<const std::string>;

enum class HealthCheckPolicy {
  kEveryExchange,    // before the submission, each poll, the job list, a deletion
  kSubmissionPhase,  // before the submission and a recovery's job list and
                     // deletion; none before the polls
};

enum class FinalReplyRule {
  kErrorMember,    // a final reply with "error" is a failed job
  kMessageMember,  // a final reply with "message" is a failed job
};

// What a job protocol generation fixes (paths are behind the base path).
struct JobProtocolSettings {
  const char* api_key_header;    // "X-Api-Key"
  const char* health_path;       // "/v1/healthcheck"
  const char* submit_path;       // "/v2/async/qubo/solve"
  const char* result_path;       // "/v2/async/jobs/result/" (the job id follows)
  const char* list_path;         // "/v2/async/jobs"
  const char* final_status;      // "Deleted"
  const char* exceeded_message;  // after the last submission attempt
  const char* delete_failed_message;
  HealthCheckPolicy health;
  FinalReplyRule final_rule;
  bool delete_content_type_json;  // DELETE requests declare application/json
};

inline constexpr int kHealthCheckTries = 180;
inline constexpr int kPostResends = 5;         // after 1, 2, 4, 8, 16 s
inline constexpr int kSubmissionAttempts = 60;
inline constexpr Milliseconds kHealthRetryPause{1000};
inline constexpr Milliseconds kFirstResendPause{1000};
inline constexpr Milliseconds kLongestBackoff{16000};
inline constexpr Milliseconds kPauseAfterDeletion{1000};
inline constexpr Milliseconds kFirstPollPause{10};
inline constexpr Milliseconds kLongestPollPause{1000};
inline constexpr std::size_t kMaxJobIdLength = 256;

// The next pause of a doubling schedule: doubled while below `longest`.
inline Milliseconds NextPause(Milliseconds pause, Milliseconds longest) {
  return pause < longest ? std::min(pause * 2, longest) : longest;
}

// A job id fit for a request path: 1 to 256 printable ASCII characters;
// anything else raises `Error(message, 0)` through the caller.
bool ValidJobId(const std::string& id);
// Every byte but the unreserved ones as %XX.
std::string PercentEncode(const std::string& text);

// The jobs this process submitted and then stopped waiting for (interrupted
// or failed), by endpoint and token: the only jobs a recovery may delete.
class AbandonedJobs {
 public:
  static void Add(const Endpoint& endpoint, const std::string& job_id);
  static void Remove(const Endpoint& endpoint, const std::string& job_id);
  static bool Contains(const Endpoint& endpoint, const std::string& job_id);
};

enum class JobState : std::uint32_t { kDone = 1, kRunning = 2, kWaiting = 4, kCanceled = 8, kError = 16 };
inline constexpr std::uint32_t kDeletableStates = 25;

struct JobStatus {
  std::string job_id;
  JobState state;
  std::string start_time;
};

JobState ParseJobState(const std::string& text);
std::vector<JobStatus> ParseJobStatusList(const rapidjson::Value& document);

enum class RequestLimitOutcome { kJobDeleted = 0, kNoJobDeleted = 1, kDeleteFailed = 2 };

// One endpoint's requests with the error classes of a client family:
// `Errors` names Error (message, code), RequestLimit, InvalidJobId,
// JobMissing, Handlers (NoResponse, Refused) and ThrowFailedJob(reply), which
// raises the family's error for a final reply that reports a failed job.
template <class Errors>
class Exchange {
 public:
  Exchange(Endpoint endpoint, Headers headers, const char* health_path);

  std::shared_ptr<HttpClient> NewHttp() const;
  // GET of the health path until it is answered, at most 180 tries 1 s apart
  // while the service answers with its request limit.
  void HealthCheck(const std::shared_ptr<HttpClient>& http) const;
  std::string Get(const std::shared_ptr<HttpClient>& http, const std::string& path) const;
  std::string Post(const std::shared_ptr<HttpClient>& http, const std::string& path,
                   const Body& body) const;
  // The result request of job `job_id`; a reply lost after the request may
  // have arrived raises the family's error naming the job.
  std::string Delete(const std::shared_ptr<HttpClient>& http, const std::string& path,
                     const Headers& headers, const std::string& job_id) const;
  // Parses the reply in place, releasing `text` first.
  rapidjson::Document Parse(std::string text) const;

  // The synchronous road: a POST that meets the request limit is sent again
  // after 1, 2, 4, 8 and 16 s, then the request-limit error stands.
  std::string PostWithResends(const std::shared_ptr<HttpClient>& http, const std::string& path,
                              const Body& body) const;

  const Endpoint& endpoint() const { return endpoint_; }
  const Headers& headers() const { return headers_; }

 private:
  Endpoint endpoint_;
  Headers headers_;
  const char* health_path_;
};

// Submit, poll until the job is handed over, and return its final reply.
template <class Errors>
class JobProtocol {
 public:
  JobProtocol(const JobProtocolSettings& settings, Endpoint endpoint,
              std::optional<std::string> request_dump, std::optional<std::string> response_dump);

  // The whole road; the final reply of a failed job raises through
  // Errors::ThrowFailedJob.
  rapidjson::Document Solve(const Body& body) const;

  std::string Submit(const Body& body) const;  // the checked job id
  rapidjson::Document Await(const std::string& job_id) const;
  // `submission`: a recovery's deletion rather than a poll.
  rapidjson::Document FetchJobResult(const std::string& job_id, bool submission) const;
  std::vector<JobStatus> GetJobStatusList() const;
  RequestLimitOutcome HandleRequestLimit() const;

 private:
  const JobProtocolSettings& settings_;
  Exchange<Errors> exchange_;
  std::string request_dump_;   // empty: none
  std::string response_dump_;  // empty: none
};

}  // namespace libsorn::client::fujitsu
