#pragma once
// The solver settings of the Digital Annealer kinds, one parameter class per
// kind and generation. Every class is a plain value type whose settings are
// optionals (unset ones are left out of requests, so the service applies its
// defaults), described by one field table: the table gives the JSON order,
// the binding takes the Python order and the docstrings from it. Copying a
// parameter object copies its values; nothing refers back to its owner.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace libsorn::client::fujitsu {

enum class SolutionMode : std::int32_t { kComplete = 0, kQuick = 1 };
enum class TemperatureMode : std::int32_t { kExponential = 0, kInverse = 1, kInverseRoot = 2 };
enum class NoiseModel : std::int32_t { kMetropolis = 0, kGibbs = 1 };
enum class ResponseStatus : std::int32_t { kDone = 0, kDeleted = 1 };

// Initial values of variables: a variable index as text to its value.
using GuidanceConfig = std::map<std::string, bool>;

// The texts of an enumeration, indexed by its value.
template <class E>
struct EnumTexts;
template <>
struct EnumTexts<SolutionMode> {
  static constexpr std::array<const char*, 2> kTexts{"COMPLETE", "QUICK"};
};
template <>
struct EnumTexts<TemperatureMode> {
  static constexpr std::array<const char*, 3> kTexts{"EXPONENTIAL", "INVERSE", "INVERSE_ROOT"};
};
template <>
struct EnumTexts<NoiseModel> {
  static constexpr std::array<const char*, 2> kTexts{"METROPOLIS", "GIBBS"};
};
template <>
struct EnumTexts<ResponseStatus> {
  static constexpr std::array<const char*, 2> kTexts{"Done", "Deleted"};
};

inline constexpr const char* kInvalidEnumKey = "bimap<>: invalid key";

template <class E>
const char* EnumText(E value) {
  const auto index = static_cast<std::size_t>(value);
  if (index >= EnumTexts<E>::kTexts.size()) throw std::out_of_range(kInvalidEnumKey);
  return EnumTexts<E>::kTexts[index];
}

// The value of an exact text; std::out_of_range "bimap<>: invalid key".
template <class E>
E EnumFromText(std::string_view text) {
  for (std::size_t i = 0; i < EnumTexts<E>::kTexts.size(); ++i) {
    if (text == EnumTexts<E>::kTexts[i]) return static_cast<E>(i);
  }
  throw std::out_of_range(kInvalidEnumKey);
}

// ASCII letters upper-cased, everything else kept.
inline std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A value as the setters take it from Python: enumerations by text in any
// letter case.
template <class E>
E EnumFromAnyCase(const std::string& text) {
  return EnumFromText<E>(UpperAscii(text));
}

// One setting: its name (JSON key and Python property), its slot and, for a
// checked number, the accepted range (both ends included) with the message
// of a refusal. NaN lies outside every range.
template <class P, class T>
struct Field {
  using Value = T;
  const char* name;
  std::optional<T> P::*slot;
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  const char* refusal = nullptr;  // nullptr: any value is taken

  // The value if the range takes it; std::invalid_argument otherwise.
  template <class V>
  const V& Checked(const V& value) const {
    if constexpr (std::is_arithmetic_v<V>) {
      if (refusal != nullptr) {
        // Integers compare exactly: the bounds are whole numbers within 2^53.
        const bool inside = std::is_integral_v<V>
                                ? (min <= -9.0e18 || value >= static_cast<V>(min)) &&
                                      (max >= 9.0e18 || value <= static_cast<V>(max))
                                : (value >= min && value <= max);
        if (!inside) throw std::invalid_argument(refusal);
      }
    }
    return value;
  }
};

// What every kind's class shares: `expert_mode`, where the kind has one, is
// a constant written first into every request and shown read-only in
// Python by the expert kind only.
enum class ExpertMode { kNone, kFalse, kTrue };

// ---- the eight classes ---------------------------------------------------------------
// `kFields` lists the slots in request order; `kProperties` the Python order,
// where "expert_mode" stands for the constant.

// The parallel-tempering kind: generation 1 holds the offset increase rate as
// a float and adds the maximum replica temperature.
template <int kGeneration>
struct PTParameters {
  using OffsetRate = std::conditional_t<kGeneration == 0, std::int32_t, float>;
  std::optional<std::int32_t> number_iterations, number_replicas;
  std::optional<OffsetRate> offset_increase_rate;
  std::optional<float> maximum_replica_temperature;  // generation 1 only
  std::optional<SolutionMode> solution_mode;
  std::optional<GuidanceConfig> guidance_config;

  using P = PTParameters;
  static constexpr const char* kName =
      kGeneration == 0 ? "DAPTSolverClientParameters" : "DA2PTSolverClientParameters";
  static constexpr const char* kKey = kGeneration == 0 ? "fujitsuDAPT" : "fujitsuDA2PT";
  static constexpr ExpertMode kExpertMode = ExpertMode::kNone;
  static constexpr auto kHead = std::tuple{
      Field<P, std::int32_t>{"number_iterations", &P::number_iterations},
      Field<P, std::int32_t>{"number_replicas", &P::number_replicas},
      Field<P, OffsetRate>{"offset_increase_rate", &P::offset_increase_rate}};
  static constexpr auto kTail = std::tuple{
      Field<P, SolutionMode>{"solution_mode", &P::solution_mode},
      Field<P, GuidanceConfig>{"guidance_config", &P::guidance_config}};
  static constexpr auto kFields = [] {
    if constexpr (kGeneration == 0) {
      return std::tuple_cat(kHead, kTail);
    } else {
      return std::tuple_cat(
          kHead,
          std::tuple{Field<P, float>{"maximum_replica_temperature",
                                     &P::maximum_replica_temperature}},
          kTail);
    }
  }();
  static constexpr auto kProperties = [] {
    constexpr std::array<const char*, 6> all{"solution_mode",   "number_iterations",
                                             "guidance_config", "number_replicas",
                                             "offset_increase_rate",
                                             "maximum_replica_temperature"};
    std::array<const char*, kGeneration == 0 ? 5 : 6> out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = all[k];
    return out;
  }();
};

// The standard kind: the same fields in both generations.
template <int kGeneration>
struct StandardParameters {
  std::optional<std::int32_t> number_iterations, number_runs;
  std::optional<SolutionMode> solution_mode;
  std::optional<GuidanceConfig> guidance_config;

  using P = StandardParameters;
  static constexpr const char* kName =
      kGeneration == 0 ? "DASolverClientParameters" : "DA2SolverClientParameters";
  static constexpr const char* kKey = kGeneration == 0 ? "fujitsuDA" : "fujitsuDA2";
  static constexpr ExpertMode kExpertMode = ExpertMode::kFalse;
  static constexpr auto kFields = std::tuple{
      Field<P, std::int32_t>{"number_iterations", &P::number_iterations},
      Field<P, std::int32_t>{"number_runs", &P::number_runs},
      Field<P, SolutionMode>{"solution_mode", &P::solution_mode},
      Field<P, GuidanceConfig>{"guidance_config", &P::guidance_config}};
  static constexpr std::array kProperties{"solution_mode", "number_iterations", "guidance_config",
                                          "number_runs"};
};

// The expert and mixed-mode kinds share their settings: generation 0 adds the
// noise model and holds the offset increase rate as an integer, generation 1
// as a float.
template <int kGeneration, ExpertMode kMode>
struct AnnealingScheduleParameters {
  using OffsetRate = std::conditional_t<kGeneration == 0, std::int32_t, float>;
  std::optional<std::int32_t> number_iterations, number_runs;
  std::optional<SolutionMode> solution_mode;
  std::optional<GuidanceConfig> guidance_config;
  std::optional<NoiseModel> noise_model;  // generation 0 only
  std::optional<OffsetRate> offset_increase_rate;
  std::optional<float> temperature_decay;
  std::optional<std::int32_t> temperature_interval;
  std::optional<TemperatureMode> temperature_mode;
  std::optional<float> temperature_start;

  using P = AnnealingScheduleParameters;
  static constexpr bool kExpert = kMode == ExpertMode::kTrue;
  static constexpr const char* kName =
      kExpert ? (kGeneration == 0 ? "DASolverExpertClientParameters"
                                  : "DA2SolverExpertClientParameters")
              : (kGeneration == 0 ? "DAMixedModeSolverClientParameters"
                                  : "DA2MixedModeSolverClientParameters");
  static constexpr const char* kKey =
      kExpert ? (kGeneration == 0 ? "fujitsuDA" : "fujitsuDA2")
              : (kGeneration == 0 ? "fujitsuDAMixedMode" : "fujitsuDA2MixedMode");
  static constexpr ExpertMode kExpertMode = kMode;

  static constexpr auto kCommonHead = std::tuple{
      Field<P, std::int32_t>{"number_iterations", &P::number_iterations},
      Field<P, std::int32_t>{"number_runs", &P::number_runs},
      Field<P, SolutionMode>{"solution_mode", &P::solution_mode},
      Field<P, GuidanceConfig>{"guidance_config", &P::guidance_config}};
  static constexpr auto kCommonTail = std::tuple{
      Field<P, OffsetRate>{"offset_increase_rate", &P::offset_increase_rate},
      Field<P, float>{"temperature_decay", &P::temperature_decay},
      Field<P, std::int32_t>{"temperature_interval", &P::temperature_interval},
      Field<P, TemperatureMode>{"temperature_mode", &P::temperature_mode},
      Field<P, float>{"temperature_start", &P::temperature_start}};
  static constexpr auto kFields = [] {
    if constexpr (kGeneration == 0) {
      return std::tuple_cat(kCommonHead,
                            std::tuple{Field<P, NoiseModel>{"noise_model", &P::noise_model}},
                            kCommonTail);
    } else {
      return std::tuple_cat(kCommonHead, kCommonTail);
    }
  }();

  static constexpr auto kProperties = [] {
    constexpr std::array<const char*, 11> all{
        "solution_mode",        "number_iterations", "guidance_config",
        "expert_mode",          "noise_model",       "number_runs",
        "offset_increase_rate", "temperature_decay", "temperature_interval",
        "temperature_start",    "temperature_mode"};
    constexpr std::size_t n = 11 - (kExpert ? 0 : 1) - (kGeneration == 0 ? 0 : 1);
    std::array<const char*, n> out{};
    std::size_t k = 0;
    for (const char* name : all) {
      const std::string_view v(name);
      if (v == "expert_mode" && !kExpert) continue;
      if (v == "noise_model" && kGeneration != 0) continue;
      out[k++] = name;
    }
    return out;
  }();
};

using DAPTSolverClientParameters = PTParameters<0>;
using DA2PTSolverClientParameters = PTParameters<1>;
using DASolverClientParameters = StandardParameters<0>;
using DA2SolverClientParameters = StandardParameters<1>;
using DASolverExpertClientParameters = AnnealingScheduleParameters<0, ExpertMode::kTrue>;
using DA2SolverExpertClientParameters = AnnealingScheduleParameters<1, ExpertMode::kTrue>;
using DAMixedModeSolverClientParameters = AnnealingScheduleParameters<0, ExpertMode::kNone>;
using DA2MixedModeSolverClientParameters = AnnealingScheduleParameters<1, ExpertMode::kNone>;

// Calls f(field) for each field of P in request order.
template <class P, class F>
void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, P::kFields);
}

}  // namespace libsorn::client::fujitsu
