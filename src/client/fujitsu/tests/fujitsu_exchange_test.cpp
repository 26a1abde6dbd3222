// The bounds of the Digital Annealer exchanges against the stand-in, with the
// pauses recorded instead of waited: five resends of a limited POST, 180
// health-check tries, 60 job submissions.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "client/fujitsu/fujitsu_client.hpp"
#include "client/fujitsu/job_protocol.hpp"
#include "client/http_client.hpp"
#include "client/utility/polling.hpp"
#include "standin_process.hpp"

namespace {

namespace fujitsu = libsorn::client::fujitsu;
using fujitsu::Milliseconds;
using tessary_test::StandInProcess;

// Records every pause of the exchanges while it lives.
class RecordedPauses {
 public:
  // The hook in place before is kept in saved_ first, then replaced. The new hook captures `this`,
  // so it is valid just for the lifetime of this object.
  RecordedPauses() : saved_(fujitsu::PauseHook()) {
    fujitsu::PauseHook() = [this](Milliseconds pause) { pauses.push_back(pause.count()); };
  }
  // Puts the earlier hook back before `pauses` is destroyed; a later pause would otherwise write
  // into a dead vector.
  ~RecordedPauses() { fujitsu::PauseHook() = saved_; }
  std::vector<long> pauses;

 private:
  fujitsu::PauseFunction saved_;
};

// How many requests of `method` reached `path`.
int Count(const StandInProcess& server, const char* method, const std::string& path) {
  libsorn::client::HttpClient http(server.url(), "");
  auto fail = [](auto&&...) { throw std::runtime_error("control request failed"); };
  rapidjson::Document log;
  log.Parse(http.GetRequest("/__standin/requests", fail, fail, "", false).c_str());
  int count = 0;
  for (const auto& entry : log.GetArray()) {
    // Adds the comparison as 0 or 1. Method and path must both match exactly, so a path that
    // merely starts with `path` does not count.
    count += std::string(entry["method"].GetString()) == method &&
             std::string(entry["path"].GetString()) == path;
  }
  return count;
}

// A fragment of a JSON object without its braces, to be placed inside a route or a list of
// replies. The body is JSON held in a JSON string, hence the escaped quotes.
constexpr const char* kLimited =
    R"("status":429,"body":"{\"message\":[{\"message\":\"Exceed limit of number of request.\"}]}")";

// Route("GET", "/v1/healthcheck", R"("body":"{}")") gives
// {"method":"GET","path":"/v1/healthcheck","body":"{}"}. `reply` is pasted in unescaped and has to
// be valid members already.
std::string Route(const char* method, const char* path, const std::string& reply) {
  return std::string(R"({"method":")") + method + R"(","path":")" + path + "\"," + reply + "}";
}

// The smallest useful problem, one variable with coefficient 1. The replies are scripted, so its
// solution plays no part.
const libsorn::Poly<libsorn::Binary, double> kProblem = [] {
  libsorn::Poly<libsorn::Binary, double> p;
  p.AddTerm(libsorn::Binary(std::vector<libsorn::Index>{0}), 1.0);
  return p;
}();

TEST(FujitsuExchange, ALimitedPostIsResentFiveTimesWithDoublingPauses) {
  StandInProcess server(false, "[" + Route("GET", "/v1/healthcheck", R"("body":"{}")") + "," +
                                   Route("POST", "/v1/qubo/solve", kLimited) + "]");
  // Must exist before the solve: the five pauses checked below add up to 31 seconds that would
  // otherwise be waited.
  RecordedPauses recorded;
  fujitsu::FujitsuDASolverClient client;
  client.set_url(server.url());
  EXPECT_THROW(client.SolveImpl(kProblem), fujitsu::FujitsuDARequestLimitError);
  EXPECT_EQ(recorded.pauses, (std::vector<long>{1000, 2000, 4000, 8000, 16000}));
  // One first attempt and five resends.
  EXPECT_EQ(Count(server, "POST", "/v1/qubo/solve"), 6);
  // A resend repeats the POST alone, without another health check.
  EXPECT_EQ(Count(server, "GET", "/v1/healthcheck"), 1);
}

TEST(FujitsuExchange, TheHealthCheckGivesUpAfter180LimitedTries) {
  StandInProcess server(false, "[" + Route("GET", "/v1/healthcheck", kLimited) + "]");
  RecordedPauses recorded;
  fujitsu::FujitsuDA2PTSolverClient client;
  client.set_url(server.url());
  try {
    client.SolveImpl(kProblem);
    FAIL() << "no error";
  } catch (const fujitsu::FujitsuDAError& error) {
    EXPECT_STREQ(error.what(), "Health Check failed: reached the maximum number of retries.");
    // The error carries code 0, although the replies it gave up on had status 429.
    EXPECT_EQ(error.code(), 0);
  }
  // As many pauses as tries, so the last failed try is followed by a pause too. The submission
  // loop tested below differs: it has one pause fewer than attempts.
  EXPECT_EQ(recorded.pauses, std::vector<long>(180, 1000));
  EXPECT_EQ(Count(server, "GET", "/v1/healthcheck"), 180);
  // Without a passed health check the problem is not submitted.
  EXPECT_EQ(Count(server, "POST", "/v2/async/qubo/solve"), 0);
}

TEST(FujitsuExchange, ASubmissionGivesUpAfter60AttemptsBackingOffWhenNothingIsDeleted) {
  // Each submission is refused while the job list shows one finished job, "x", which was not
  // registered in AbandonedJobs. Recovery therefore finds nothing it may delete, and the pauses
  // keep growing.
  StandInProcess server(
      false, "[" + Route("GET", "/v1/healthcheck", R"("body":"{}")") + "," +
                 Route("POST", "/v2/async/qubo/solve", kLimited) + "," +
                 Route("GET", "/v2/async/jobs",
                       R"("body":"{\"job_status_list\":[{\"job_id\":\"x\",\"job_status\":\"Done\",\"start_time\":\"\"}]}")") +
                 "]");
  RecordedPauses recorded;
  fujitsu::FujitsuDA2SolverClient client;
  client.set_url(server.url());
  try {
    client.SolveImpl(kProblem);
    FAIL() << "no error";
  } catch (const fujitsu::FujitsuDAError& error) {
    EXPECT_STREQ(error.what(), "Exceeded the maximum number of retries in POST /async/qubo/solve.");
  }
  // Four doubling pauses, then resize appends 55 copies of 16000 to reach 59: one pause between
  // each two of the 60 attempts and none after the last.
  std::vector<long> expected{1000, 2000, 4000, 8000};
  expected.resize(59, 16000);
  EXPECT_EQ(recorded.pauses, expected);
  EXPECT_EQ(Count(server, "POST", "/v2/async/qubo/solve"), 60);
  // The list is read after every refused attempt, the last one included.
  EXPECT_EQ(Count(server, "GET", "/v2/async/jobs"), 60);
  // Another user's finished job is never deleted.
  EXPECT_EQ(Count(server, "DELETE", "/v2/async/jobs/result/x"), 0);
}

// The settings of a later generation: health checks in the submission phase
// only, a final reply with "message" is a failed job, DELETEs declare JSON.
constexpr fujitsu::JobProtocolSettings kSubmissionPhaseJobs{
    .api_key_header = "X-Api-Key",
    .health_path = "/v1/healthcheck",
    .submit_path = "/v3/async/qubo/solve",
    .result_path = "/v3/async/jobs/result/",
    .list_path = "/v3/async/jobs",
    .final_status = "Deleted",
    .exceeded_message = "exceeded",
    .delete_failed_message = "delete failed",
    .health = fujitsu::HealthCheckPolicy::kSubmissionPhase,
    .final_rule = fujitsu::FinalReplyRule::kMessageMember,
    .delete_content_type_json = true};

TEST(FujitsuJobProtocol, SubmissionPhaseHealthChecksAndAMessageInTheFinalReply) {
  // Routes with "replies" answer successive requests in order: the first submission is limited and
  // the second yields j2; the first DELETE of j2 says Running and the second is final.
  StandInProcess server(
      false,
      "[" + Route("GET", "/v1/healthcheck", R"("body":"{}")") + "," +
          R"({"method":"POST","path":"/v3/async/qubo/solve","replies":[{)" + kLimited +
          R"(},{"body":"{\"job_id\":\"j2\"}"}]},)" +
          Route("GET", "/v3/async/jobs",
                R"("body":"{\"job_status_list\":[{\"job_id\":\"j1\",\"job_status\":\"Done\",\"start_time\":\"1\"}]}")") +
          "," + Route("DELETE", "/v3/async/jobs/result/j1", R"("body":"{\"status\":\"Deleted\"}")") +
          R"(,{"method":"DELETE","path":"/v3/async/jobs/result/j2","replies":[)" +
          R"({"body":"{\"status\":\"Running\"}"},{"body":"{\"status\":\"Deleted\",\"message\":\"bad\"}"}]}])");
  RecordedPauses recorded;
  const fujitsu::Endpoint endpoint{server.url(), "", "t"};
  // Registers j1 as left behind on this endpoint, which is what permits the recovery to delete it
  // once the first submission is refused.
  fujitsu::AbandonedJobs::Add(endpoint, "j1");
  const fujitsu::JobProtocol<fujitsu::DAErrors> protocol(kSubmissionPhaseJobs, endpoint,
                                                          std::nullopt, std::nullopt);
  try {
    protocol.Solve(std::make_shared<const std::string>("{}"));
    FAIL() << "no error";
  } catch (const fujitsu::FujitsuDAJobError& error) {
    // The final status is the expected "Deleted", yet the "message" member turns the reply into a
    // failed job and supplies the error text.
    EXPECT_STREQ(error.what(), "bad");
  }
  // The submission, the recovery's list and its deletion; no poll.
  EXPECT_EQ(Count(server, "GET", "/v1/healthcheck"), 3);
  EXPECT_EQ(Count(server, "DELETE", "/v3/async/jobs/result/j1"), 1);
  EXPECT_EQ(Count(server, "DELETE", "/v3/async/jobs/result/j2"), 2);
  // 1000 ms before the submission is repeated, then 10 ms between the two result requests for j2.
  EXPECT_EQ(recorded.pauses, (std::vector<long>{1000, 10}));
  // Once deleted, the job is taken off the register, so no later recovery tries it again.
  EXPECT_FALSE(fujitsu::AbandonedJobs::Contains(endpoint, "j1"));
}

TEST(FujitsuExchange, PollPausesDoubleFromTenMillisecondsAndSettleAtOneSecond) {
  std::vector<long> pauses;
  Milliseconds pause = fujitsu::kFirstPollPause;
  // The step expression computes the next pause after the current one is recorded, so the first
  // entry is kFirstPollPause itself.
  for (int k = 0; k < 12; ++k, pause = fujitsu::NextPause(pause, fujitsu::kLongestPollPause)) {
    pauses.push_back(pause.count());
  }
  // The eighth pause is left open; from the ninth on every pause is 1 s.
  EXPECT_EQ(std::vector<long>(pauses.begin(), pauses.begin() + 7),
            (std::vector<long>{10, 20, 40, 80, 160, 320, 640}));
  // Twelve recorded pauses less the first eight leave four.
  EXPECT_EQ(std::vector<long>(pauses.begin() + 8, pauses.end()), std::vector<long>(4, 1000));
}

// A pause ends at an interrupt, however long it was to last: the interrupt
// comes at the third look of its wait, after it has waited a slice.
TEST(FujitsuExchange, APauseEndsAtAnInterrupt) {
  int looks = 0;
  // The check holds a reference to the local `looks`, so it has to be removed before the test
  // returns.
  libsorn::utility::SetInterruptCheck([&looks] { return ++looks == 3; });
  try {
    fujitsu::InterruptiblePause(std::chrono::hours(1));
    // ADD_FAILURE lets the test go on, where FAIL would return at once and leave the check
    // installed with a dangling reference.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "KeyboardInterrupt");
  }
  libsorn::utility::SetInterruptCheck({});
  EXPECT_EQ(looks, 3);
}

TEST(FujitsuJobIds, OnlyShortPrintableIdsAreSentAndThenEncodedOnce) {
  // Space and '~' are the two ends of printable ASCII, and 256 characters is the longest id
  // accepted.
  EXPECT_TRUE(fujitsu::ValidJobId("a b~"));
  EXPECT_TRUE(fujitsu::ValidJobId(std::string(256, 'x')));
  // One case per reason for refusal: empty, one character too long, a control character, and bytes
  // outside ASCII.
  for (const std::string bad : {std::string(), std::string(257, 'x'), std::string("a\tb"),
                                std::string("\xc3\xa9")}) {
    EXPECT_FALSE(fujitsu::ValidJobId(bad));
  }
  // The '%' of "%2F" is itself encoded to "%25", so text that looks encoded arrives unchanged
  // after one decoding. The unreserved characters - . _ ~ stay as they are.
  EXPECT_EQ(fujitsu::PercentEncode("a/b %2F?-._~"), "a%2Fb%20%252F%3F-._~");
}

}  // namespace
