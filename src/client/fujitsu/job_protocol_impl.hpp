#pragma once
// The templates of job_protocol.hpp; included by the unit that instantiates
// them for a client family's error classes.

#include <string>
#include <utility>

#include "client/fujitsu/job_protocol.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/request.hpp"
#include "core/blocking.hpp"

namespace libsorn::client::fujitsu {

namespace detail {

// Runs one request on a Polling worker while the interpreter's other threads
// go on.
template <class F>
std::string Request(const std::shared_ptr<HttpClient>& http, F request) {
  return ::libsorn::utility::RunBlocking(
      [&] { return RunRequest(http, std::move(request)); });
}

inline constexpr const char* kContentType = "application/json";

}  // namespace detail

template <class Errors>
Exchange<Errors>::Exchange(Endpoint endpoint, Headers headers, const char* health_path)
    : endpoint_(std::move(endpoint)), headers_(std::move(headers)), health_path_(health_path) {}

template <class Errors>
std::shared_ptr<HttpClient> Exchange<Errors>::NewHttp() const {
  return std::make_shared<HttpClient>(endpoint_.url, endpoint_.proxy);
}

template <class Errors>
std::string Exchange<Errors>::Get(const std::shared_ptr<HttpClient>& http,
                                  const std::string& path) const {
  return detail::Request(http, [path, headers = headers_](HttpClient& client) {
    return client.GetRequest(path, headers, Errors::Handlers::NoResponse,
                             Errors::Handlers::Refused, false);
  });
}

template <class Errors>
std::string Exchange<Errors>::Post(const std::shared_ptr<HttpClient>& http,
                                   const std::string& path, const Body& body) const {
  return detail::Request(http, [path, body, headers = headers_](HttpClient& client) {
    return client.PostRequest(path, *body, detail::kContentType, headers,
                              Errors::Handlers::NoResponse, Errors::Handlers::Refused, false,
                              false);
  });
}

template <class Errors>
std::string Exchange<Errors>::Delete(const std::shared_ptr<HttpClient>& http,
                                     const std::string& path, const Headers& headers,
                                     const std::string& job_id) const {
  return detail::Request(http, [path, headers, job_id](HttpClient& client) {
    // The DELETE hands a finished job's result over and removes the job: a
    // reply lost on the way cannot be asked for again.
    const auto lost = [&job_id](const char* text, bool maybe_received) {
      if (!maybe_received) Errors::Handlers::NoResponse(text);
      throw typename Errors::Error(std::string(text) + ": the reply to the result request of job " +
                                       job_id +
                                       " was lost; if the job had finished, its result may be gone",
                                   0);
    };
    return client.DeleteRequest(path, headers, lost, Errors::Handlers::Refused, false);
  });
}

template <class Errors>
rapidjson::Document Exchange<Errors>::Parse(std::string text) const {
  // Every member that a reader of a submission, job, listing or solve reply
  // looks at; the rest are passed over.
  static const ReplyMembers kRead(
      "status,qubo_solution,error,message,code,job_id,job_status_list,solver_input_parameters");
  return ParseReplyOrThrow<typename Errors::Error>(std::move(text), kRead,
                                                   "Response json parse failed: ", -1);
}

template <class Errors>
void Exchange<Errors>::HealthCheck(const std::shared_ptr<HttpClient>& http) const {
  using Error = typename Errors::Error;
  for (int attempt = 1;; ++attempt) {
    try {
      Get(http, health_path_);
      return;
    } catch (const typename Errors::RequestLimit&) {
      PauseHook()(kHealthRetryPause);
      if (attempt == kHealthCheckTries) {
        throw Error("Health Check failed: reached the maximum number of retries.", 0);
      }
    } catch (const std::exception& error) {
      if (IsInterrupt(error)) throw;
      throw Error(std::string("Health Check failed: ") + error.what(), 0);
    }
  }
}

template <class Errors>
std::string Exchange<Errors>::PostWithResends(const std::shared_ptr<HttpClient>& http,
                                              const std::string& path,
                                              const Body& body) const {
  Milliseconds pause = kFirstResendPause;
  for (int resend = 0;; ++resend) {
    try {
      return Post(http, path, body);
    } catch (const typename Errors::RequestLimit&) {
      if (resend == kPostResends) throw;
    }
    PauseHook()(pause);
    pause = NextPause(pause, kLongestBackoff);
  }
}

// ---- the job protocol ------------------------------------------------------------------

namespace detail {

inline Headers JobHeaders(const JobProtocolSettings& settings, const std::string& token) {
  return Headers{{"Accept", "application/json"}, {settings.api_key_header, token}};
}

}  // namespace detail

template <class Errors>
JobProtocol<Errors>::JobProtocol(const JobProtocolSettings& settings, Endpoint endpoint,
                                 std::optional<std::string> request_dump,
                                 std::optional<std::string> response_dump)
    : settings_(settings),
      exchange_(endpoint, detail::JobHeaders(settings, endpoint.token), settings.health_path),
      request_dump_(request_dump.value_or(std::string())),
      response_dump_(response_dump.value_or(std::string())) {}

template <class Errors>
rapidjson::Document JobProtocol<Errors>::Solve(const Body& body) const {
  const std::string job_id = Submit(body);
  rapidjson::Document reply = Await(job_id);
  const char* failure =
      settings_.final_rule == FinalReplyRule::kErrorMember ? "error" : "message";
  if (reply.IsObject() && reply.HasMember(failure)) Errors::ThrowFailedJob(reply);
  return reply;
}

template <class Errors>
std::string JobProtocol<Errors>::Submit(const Body& body) const {
  using Error = typename Errors::Error;
  const auto http = exchange_.NewHttp();
  exchange_.HealthCheck(http);
  Milliseconds backoff = kFirstResendPause;
  for (int attempt = 1;; ++attempt) {
    if (attempt == 1 && !request_dump_.empty()) WriteFile(request_dump_, *body);
    try {
      const rapidjson::Document reply = exchange_.Parse(exchange_.Post(http, settings_.submit_path, body));
      std::string job_id = reply.IsObject() ? TextMember(reply, "job_id") : std::string();
      if (!ValidJobId(job_id)) {
        throw Error("The submission reply holds no valid job id.", 0);
      }
      return job_id;
    } catch (const typename Errors::RequestLimit&) {
    }
    const RequestLimitOutcome outcome = HandleRequestLimit();
    if (outcome == RequestLimitOutcome::kDeleteFailed) {
      throw Error(settings_.delete_failed_message, 0);
    }
    if (attempt == kSubmissionAttempts) throw Error(settings_.exceeded_message, 0);
    if (outcome == RequestLimitOutcome::kJobDeleted) {
      PauseHook()(kPauseAfterDeletion);
    } else {
      PauseHook()(backoff);
      backoff = NextPause(backoff, kLongestBackoff);
    }
  }
}

template <class Errors>
rapidjson::Document JobProtocol<Errors>::Await(const std::string& job_id) const {
  Milliseconds pause = kFirstPollPause;
  try {
    for (;;) {
      rapidjson::Document reply = FetchJobResult(job_id, false);
      if (!reply.IsObject() || !reply.HasMember("status")) {
        throw typename Errors::JobMissing(kJobMissingMessage);
      }
      if (TextMember(reply, "status") == settings_.final_status) return reply;
      PauseHook()(pause);
      pause = NextPause(pause, kLongestPollPause);
    }
  } catch (...) {
    // The job may still finish on the service: remember it as ours, so that
    // a later request-limit recovery may delete it.
    AbandonedJobs::Add(exchange_.endpoint(), job_id);
    throw;
  }
}

template <class Errors>
rapidjson::Document JobProtocol<Errors>::FetchJobResult(const std::string& job_id,
                                                        bool submission) const {
  const auto http = exchange_.NewHttp();
  if (submission || settings_.health == HealthCheckPolicy::kEveryExchange) {
    exchange_.HealthCheck(http);
  }
  Headers headers = exchange_.headers();
  if (settings_.delete_content_type_json) headers.emplace("Content-Type", detail::kContentType);
  std::string reply =
      exchange_.Delete(http, settings_.result_path + PercentEncode(job_id), headers, job_id);
  // The service has handed the result over: a dump that cannot be written
  // costs a warning, not the result.
  if (!response_dump_.empty()) WriteFileOrWarn(response_dump_, reply);
  return exchange_.Parse(std::move(reply));
}

template <class Errors>
std::vector<JobStatus> JobProtocol<Errors>::GetJobStatusList() const {
  // Only a recovery asks for the list, in the submission phase.
  const auto http = exchange_.NewHttp();
  exchange_.HealthCheck(http);
  return ParseJobStatusList(exchange_.Parse(exchange_.Get(http, settings_.list_path)));
}

template <class Errors>
RequestLimitOutcome JobProtocol<Errors>::HandleRequestLimit() const {
  // Only a finished job that this process submitted here and abandoned is
  // ours to delete; the account's other jobs are left alone.
  const std::vector<JobStatus> list = GetJobStatusList();
  const JobStatus* chosen = nullptr;
  for (const JobStatus& job : list) {
    if ((static_cast<std::uint32_t>(job.state) & kDeletableStates) == 0) continue;
    if (!AbandonedJobs::Contains(exchange_.endpoint(), job.job_id)) continue;
    if (chosen == nullptr || job.start_time < chosen->start_time) chosen = &job;
  }
  if (chosen == nullptr) return RequestLimitOutcome::kNoJobDeleted;
  if (!ValidJobId(chosen->job_id)) return RequestLimitOutcome::kNoJobDeleted;
  try {
    FetchJobResult(chosen->job_id, true);
  } catch (const typename Errors::InvalidJobId&) {
    AbandonedJobs::Remove(exchange_.endpoint(), chosen->job_id);
    return RequestLimitOutcome::kNoJobDeleted;
  } catch (const std::exception& error) {
    if (IsInterrupt(error)) throw;
    return RequestLimitOutcome::kDeleteFailed;
  }
  AbandonedJobs::Remove(exchange_.endpoint(), chosen->job_id);
  return RequestLimitOutcome::kJobDeleted;
}

}  // namespace libsorn::client::fujitsu
