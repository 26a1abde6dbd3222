#pragma once
// The solver parameters of the two D-Wave clients and the timing records of
// their results. Every parameter starts unset, is checked when it is set and
// is sent to the vendor's sampler under its own name only when set.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace libsorn::client::dwave {

enum class AnswerMode : std::int32_t { histogram = 0, raw = 1 };
enum class Postprocess : std::int32_t { none = 0, sampling = 1, optimization = 2 };

// Text of a value and value of a (lower-case) text; std::out_of_range
// "bimap<>: invalid key" for anything else.
const std::string& AnswerModeText(AnswerMode value);
AnswerMode AnswerModeFromText(const std::string& text);
const std::string& PostprocessText(Postprocess value);
Postprocess PostprocessFromText(const std::string& text);

using InitialState = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The X-macro lists below give every parameter once: its name, stored type
// and the check its setter makes (kPositive: > 0; kNone: none).
#define LIBSORN_DWAVE_SIMPLE_PARAMETERS(X)                             \
  X(annealing_time, std::int32_t, kPositive)                           \
  X(auto_scale, bool, kNone)                                           \
  X(beta, double, kPositive)                                           \
  X(chains, std::vector<std::vector<std::int32_t>>, kNone)             \
  X(max_answers, std::int32_t, kPositive)                              \
  X(num_reads, std::int32_t, kPositive)                                \
  X(num_spin_reversal_transforms, std::int32_t, kPositive)             \
  X(programming_thermalization, std::int32_t, kPositive)               \
  X(readout_thermalization, std::int32_t, kPositive)                   \
  X(anneal_offsets, std::vector<double>, kNone)                        \
  X(initial_state, InitialState, kNone)                                \
  X(reinitialize_state, bool, kNone)                                   \
  X(flux_biases, std::vector<double>, kNone)                           \
  X(flux_drift_compensation, bool, kNone)                              \
  X(reduce_intersample_correlation, bool, kNone)

using Schedule = std::vector<std::vector<double>>;

class QuantumSolverParametersOcean {
 public:
#define LIBSORN_DWAVE_ACCESSORS(name, type, check)                       \
  const std::optional<type>& name() const { return name##_; }            \
  void set_##name(const type& value);
  LIBSORN_DWAVE_SIMPLE_PARAMETERS(LIBSORN_DWAVE_ACCESSORS)
#undef LIBSORN_DWAVE_ACCESSORS

  const std::optional<AnswerMode>& answer_mode() const { return answer_mode_; }
  const std::optional<Postprocess>& postprocess() const { return postprocess_; }
  const std::optional<Schedule>& anneal_schedule() const { return anneal_schedule_; }
  const std::optional<Schedule>& h_gain_schedule() const { return h_gain_schedule_; }
  void set_answer_mode(AnswerMode value);    // 0 or 1
  void set_postprocess(Postprocess value);   // 0, 1 or 2
  void set_anneal_schedule(const Schedule& rows);  // every row of two or more numbers
  void set_h_gain_schedule(const Schedule& rows);

 private:
#define LIBSORN_DWAVE_MEMBER(name, type, check) std::optional<type> name##_;
  LIBSORN_DWAVE_SIMPLE_PARAMETERS(LIBSORN_DWAVE_MEMBER)
#undef LIBSORN_DWAVE_MEMBER
  std::optional<AnswerMode> answer_mode_;
  std::optional<Postprocess> postprocess_;
  std::optional<Schedule> anneal_schedule_;
  std::optional<Schedule> h_gain_schedule_;
};

class LeapHybridSolverParameters {
 public:
  const std::optional<double>& time_limit() const { return time_limit_; }
  void set_time_limit(double seconds);  // > 0

 private:
  std::optional<double> time_limit_;
};

// Microseconds, as the vendor reports them.
struct DWaveTiming {
  double qpu_access_time = 0.0;
  double qpu_programming_time = 0.0;
  double qpu_sampling_time = 0.0;
  double qpu_anneal_time_per_sample = 0.0;
  double qpu_readout_time_per_sample = 0.0;
  double qpu_delay_time_per_sample = 0.0;
  double total_post_processing_time = 0.0;
  double post_processing_overhead_time = 0.0;
  double qpu_access_overhead_time = 0.0;
};

struct HybridTiming {
  std::int64_t run_time = 0;
  std::int64_t charge_time = 0;
  std::int64_t qpu_access_time = 0;
};

}  // namespace libsorn::client::dwave
