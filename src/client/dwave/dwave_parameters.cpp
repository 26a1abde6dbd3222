/*
 * Translates the two D-Wave enumerations to and from their texts and defines the checked setters
 * of the solver parameters. Both directions share one text table per enumeration, indexed by the
 * enumerator's value. Each setter checks its argument before it assigns, so a call that throws
 * leaves the earlier value, or the unset state, as it was.
 */
#include "client/dwave/dwave_parameters.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

namespace libsorn::client::dwave {

namespace {

constexpr const char* kInvalidKeyMessage = "bimap<>: invalid key";

// A text's position is its enumerator's value, so the table and AnswerMode must change together.
const std::array<std::string, 2>& AnswerModeTexts() {
  static const std::array<std::string, 2> texts{"histogram", "raw"};
  return texts;
}

const std::array<std::string, 3>& PostprocessTexts() {
  static const std::array<std::string, 3> texts{"", "sampling", "optimization"};
  return texts;
}

template <class Enum, std::size_t N>
const std::string& TextOf(const std::array<std::string, N>& texts, Enum value) {
  // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and fails like
  // any value past the table.
  const auto i = static_cast<std::uint32_t>(value);
  if (i >= N) throw std::out_of_range(kInvalidKeyMessage);
  return texts[i];
}

// Compares exactly, case included, and casts the matching index back: "raw" is found at 1 and
// gives AnswerMode::raw.
template <class Enum, std::size_t N>
Enum ValueOf(const std::array<std::string, N>& texts, const std::string& text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  throw std::out_of_range(kInvalidKeyMessage);
}

enum Check { kNone, kPositive };

template <Check kCheck, class T>
void Validate(const char* name, const T& value) {
  // Chosen at compile time, so vector types listed with kNone never have to compare with T{0}.
  if constexpr (kCheck == kPositive) {
    // Written as a negated > so that NaN is refused too; value <= 0 would let it through.
    if (!(value > T{0})) {
      throw std::invalid_argument(std::string(name) +
                                  (std::is_floating_point_v<T> ? " must be > 0.0" : " must be > 0"));
    }
  }
}

// Checks row lengths alone: a schedule without rows passes, and so does a row of three numbers.
void CheckSchedule(const char* name, const Schedule& rows) {
  for (const auto& row : rows) {
    if (row.size() < 2) {
      throw std::invalid_argument(std::string(name) + " rows must hold two numbers");
    }
  }
}

}  // namespace

const std::string& AnswerModeText(AnswerMode value) { return TextOf(AnswerModeTexts(), value); }
AnswerMode AnswerModeFromText(const std::string& text) {
  return ValueOf<AnswerMode>(AnswerModeTexts(), text);
}
const std::string& PostprocessText(Postprocess value) { return TextOf(PostprocessTexts(), value); }
Postprocess PostprocessFromText(const std::string& text) {
  return ValueOf<Postprocess>(PostprocessTexts(), text);
}

// The stringized name opens the error text, as in "num_reads must be > 0".
#define LIBSORN_DWAVE_SETTER(name, type, check)                              \
  void QuantumSolverParametersOcean::set_##name(const type& value) {          \
    Validate<check>(#name, value);                                            \
    name##_ = value;                                                          \
  }
LIBSORN_DWAVE_SIMPLE_PARAMETERS(LIBSORN_DWAVE_SETTER)
#undef LIBSORN_DWAVE_SETTER

void QuantumSolverParametersOcean::set_answer_mode(AnswerMode value) {
  // Raises std::invalid_argument, unlike the std::out_of_range of the text lookups; the cast turns
  // negative values into large ones.
  if (static_cast<std::uint32_t>(value) > 1) {
    throw std::invalid_argument("answer_mode is out of range");
  }
  answer_mode_ = value;
}

void QuantumSolverParametersOcean::set_postprocess(Postprocess value) {
  if (static_cast<std::uint32_t>(value) > 2) {
    throw std::invalid_argument("postprocess is out of range");
  }
  postprocess_ = value;
}

void QuantumSolverParametersOcean::set_anneal_schedule(const Schedule& rows) {
  CheckSchedule("anneal_schedule", rows);
  anneal_schedule_ = rows;
}

void QuantumSolverParametersOcean::set_h_gain_schedule(const Schedule& rows) {
  CheckSchedule("h_gain_schedule", rows);
  h_gain_schedule_ = rows;
}

void LeapHybridSolverParameters::set_time_limit(double seconds) {
  // The negated comparison refuses NaN along with zero and negative times.
  if (!(seconds > 0.0)) throw std::invalid_argument("time_limit must be > 0");
  time_limit_ = seconds;
}

}  // namespace libsorn::client::dwave
