#include "client/fujitsu/job_protocol.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "client/utility/polling.hpp"
#include "core/blocking.hpp"

namespace libsorn::client::fujitsu {

void InterruptiblePause(Milliseconds duration) {
  if (duration.count() <= 0) return;
  // The worker waits on a condition that the interrupt's cancel hook sets, so
  // it ends at once and is joined, never left behind.
  struct State {
    std::mutex mutex;
    std::condition_variable woken;
    bool stop = false;
  };
  auto state = std::make_shared<State>();
  ::libsorn::utility::PollingOptions options;
  options.cancel = [state] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->stop = true;
    }
    state->woken.notify_all();
  };
  ::libsorn::utility::RunBlocking([&] {
    return ::libsorn::utility::Polling(
        [state, duration] {
          std::unique_lock<std::mutex> lock(state->mutex);
          state->woken.wait_for(lock, duration, [&] { return state->stop; });
          return 0;
        },
        std::move(options));
  });
}

PauseFunction& PauseHook() {
  static PauseFunction pause = InterruptiblePause;
  return pause;
}

bool IsInterrupt(const std::exception& error) {
  return dynamic_cast<const std::runtime_error*>(&error) != nullptr &&
         std::strcmp(error.what(), "KeyboardInterrupt") == 0;
}

bool ValidJobId(const std::string& id) {
  if (id.empty() || id.size() > kMaxJobIdLength) return false;
  for (const char c : id) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

namespace {

using JobKey = std::tuple<std::string, std::string, std::string>;

std::mutex& AbandonedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<JobKey>& AbandonedSet() {
  static std::set<JobKey> jobs;
  return jobs;
}

JobKey KeyOf(const Endpoint& endpoint, const std::string& job_id) {
  return {endpoint.url, endpoint.token, job_id};
}

}  // namespace

void AbandonedJobs::Add(const Endpoint& endpoint, const std::string& job_id) {
  std::lock_guard<std::mutex> lock(AbandonedMutex());
  AbandonedSet().insert(KeyOf(endpoint, job_id));
}

void AbandonedJobs::Remove(const Endpoint& endpoint, const std::string& job_id) {
  std::lock_guard<std::mutex> lock(AbandonedMutex());
  AbandonedSet().erase(KeyOf(endpoint, job_id));
}

bool AbandonedJobs::Contains(const Endpoint& endpoint, const std::string& job_id) {
  std::lock_guard<std::mutex> lock(AbandonedMutex());
  return AbandonedSet().count(KeyOf(endpoint, job_id)) != 0;
}

JobState ParseJobState(const std::string& text) {
  static constexpr std::pair<const char*, JobState> kStates[] = {
      {"Done", JobState::kDone},
      {"Running", JobState::kRunning},
      {"Waiting", JobState::kWaiting},
      {"Canceled", JobState::kCanceled},
      {"Error", JobState::kError}};
  for (const auto& [name, state] : kStates) {
    if (text == name) return state;
  }
  throw std::invalid_argument(
      "JobStatusList[\"job_status\"] doesn't have valid status; The result ->" + text);
}

std::vector<JobStatus> ParseJobStatusList(const rapidjson::Value& document) {
  std::vector<JobStatus> list;
  if (!document.IsObject()) return list;
  const auto member = document.FindMember("job_status_list");
  if (member == document.MemberEnd() || !member->value.IsArray()) return list;
  list.reserve(member->value.Size());
  const auto text = [](const rapidjson::Value& entry, const char* name) {
    const rapidjson::Value& value = entry[name];
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
  };
  for (const rapidjson::Value& entry : member->value.GetArray()) {
    if (!entry.IsObject() || !entry.HasMember("job_id") || !entry.HasMember("job_status") ||
        !entry.HasMember("start_time")) {
      continue;
    }
    list.push_back(JobStatus{text(entry, "job_id"), ParseJobState(text(entry, "job_status")),
                             text(entry, "start_time")});
  }
  return list;
}

}  // namespace libsorn::client::fujitsu
