#include "client/dwave/dwave_client.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <openssl/evp.h>
#include <pybind11/stl.h>

#include "client/utility/interpreter_lock.hpp"
#include "client/http_client.hpp"
#include "client/output_warning.hpp"
#include "client/utility/endpoint_variable.hpp"
#include "client/utility/reply_excerpt.hpp"
#include "client/utility/solution_check.hpp"

#ifndef TESSARY_DWAVE_RELAY_KEY
#error "TESSARY_DWAVE_RELAY_KEY must be defined by the build"
#endif

namespace libsorn::client {

namespace py = pybind11;
// Each call of the vendor's Python code is a step of its own, where Python
// may end a daemon thread at exit (interpreter_lock.hpp).
using namespace bind;

namespace dwave {

namespace {

constexpr const char* kRequestTimeout = "RequestTimeout";

bool IsRelayKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

py::object Text(const std::optional<std::string>& value) {
  return value ? py::object(py::str(*value)) : py::object(py::none());
}

// The sampling problem as Python dicts, with the size of its variable range
// and the variables its terms name (the sampler's answer must value each).
struct Problem {
  py::dict linear;     // Q (binary) or h (Ising)
  py::dict quadratic;  // unused (binary) or J (Ising)
  std::size_t num_variables = 0;
  std::vector<bool> named;

  void Name(std::size_t i) {
    if (i >= named.size()) named.resize(i + 1, false);
    named[i] = true;
  }
};

template <class C>
py::object Number(C value) {
  if constexpr (std::is_same_v<C, double>) {
    if (!std::isfinite(value)) throw std::invalid_argument("coefficients must be finite numbers");
    return py::float_(value);
  } else {
    return py::int_(value);
  }
}

template <class K, class C>
void AddTerm(Problem& out, std::size_t i, std::size_t j, C c) {
  out.Name(i);
  out.Name(j);
  if constexpr (std::is_same_v<K, Binary>) {
    out.linear[py::make_tuple(i, j)] = Number(c);
  } else if (i == j) {
    out.linear[py::int_(i)] = Number(c);
  } else {
    out.quadratic[py::make_tuple(i, j)] = Number(c);
  }
}

template <class K, class C>
Problem BuildProblem(const Poly<K, C>& p, C& constant) {
  Problem out;
  for (const auto& [key, c] : p) {
    if (key.size() > 2) throw std::invalid_argument("Input polynomial must be quadratic");
    if (key.empty()) {
      Number(c);
      constant = c;
      continue;
    }
    const std::size_t i = key[0], j = key[key.size() - 1];
    out.num_variables = std::max<std::size_t>(out.num_variables, j + 1);
    AddTerm<K>(out, i, j, c);
  }
  return out;
}

template <class K, class C>
Problem BuildProblem(const TriangularMatrix<K, C>& m, C& constant) {
  Number(constant);
  Problem out;
  out.num_variables = m.size();
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = i; j < m.size(); ++j) {
      const C c = m(i, j);
      if (!IsZeroCoef(c)) AddTerm<K>(out, i, j, c);
    }
  }
  return out;
}

template <class Problem>
struct KeyOf;
template <class K, class C>
struct KeyOf<Poly<K, C>> {
  using type = K;
};
template <class K, class C>
struct KeyOf<TriangularMatrix<K, C>> {
  using type = K;
};

std::string Repr(py::handle value) {
  return ReplyExcerpt(NewReference(PyObject_Repr, value).cast<std::string>());
}

// A number of the sample set as a T: anything a T cannot hold (another type,
// an integer beyond its range) is an impossible reply. `what` names it.
template <class T>
T ReplyNumber(py::handle value, const std::string& what) {
  try {
    return RunsPython([&] { return value.cast<T>(); });
  } catch (const py::cast_error&) {
  }
  ThrowInvalidResponse<std::runtime_error>(what + " " + Repr(value) + ", which is not " +
                                           (std::is_integral_v<T> ? "a 64-bit integer" : "a number"));
}

// A sample label as a variable of the problem (std::invalid_argument for
// any other label: another type, a negative number, one beyond the problem).
std::size_t LabelIndex(py::handle label, std::size_t num_variables) {
  long long v = -1;
  try {
    v = RunsPython([&] { return label.cast<long long>(); });
  } catch (const py::cast_error&) {
  }
  if (v < 0 || static_cast<unsigned long long>(v) >= num_variables) {
    throw std::invalid_argument("sample label " + Repr(label) +
                                " is not a variable of the problem");
  }
  return static_cast<std::size_t>(v);
}

// One solution per sample: values indexed by the problem's variables, the
// energy plus the problem's constant, the occurrence count. The values come
// from the sample set's record array in one pass; a variable that no term of
// the problem names is not sampled and takes `unnamed` (0, or -1 for
// spins), as other machines' short answers are completed. A label outside
// the problem raises std::invalid_argument; a sample that no sampler can
// have returned (a named variable without a value, a value outside `domain`
// -- a fraction such as 0.5 included --, an energy that is no finite number,
// a negative count, an array that does not hold one number per label and
// sample) the error "Invalid response: ...".
std::vector<ClientSolution<double>> ReadSamples(py::handle sampleset, double constant,
                                                const Problem& sent, ValueDomain domain,
                                                std::int32_t unnamed) {
  using Error = std::runtime_error;
  py::object vectors = AttributeOf(sampleset, "data_vectors");
  if (!py::isinstance<py::dict>(vectors)) vectors = CallPython(reinterpret_cast<PyObject*>(&PyDict_Type), vectors);
  const py::list energies(vectors["energy"]);
  const py::list occurrences(vectors["num_occurrences"]);
  std::vector<std::size_t> columns;
  std::vector<bool> valued(sent.num_variables, false);
  ForEachItem(AttributeOf(sampleset, "variables"), [&](py::handle label) {
    columns.push_back(LabelIndex(label, sent.num_variables));
    valued[columns.back()] = true;
  });
  py::object samples = AttributeOf(AttributeOf(sampleset, "record"), "sample");
  py::buffer_info info = py::buffer(samples).request();
  // Cells are read as they are when they hold int8 or int32 numbers, and
  // otherwise as doubles: a cast to an integer type would turn a fraction
  // or a number beyond its range into a value a variable can take.
  const auto is_int8 = [](const py::buffer_info& b) { return b.format == "b" && b.itemsize == 1; };
  const auto is_int32 = [](const py::buffer_info& b) {
    return b.itemsize == 4 && !b.format.empty() &&
           (b.format.back() == 'i' || b.format.back() == 'l');
  };
  if (!is_int8(info) && !is_int32(info)) {
    samples = CallMethod(samples, "astype", "float64");
    info = py::buffer(samples).request();
  }
  const bool int8 = is_int8(info);
  const bool int32 = is_int32(info);
  const bool float64 = info.itemsize == 8 && !info.format.empty() && info.format.back() == 'd';
  if (info.ndim == 2 && info.shape[0] != 0 && !int8 && !int32 && !float64) {
    ThrowInvalidResponse<Error>("the sample array holds items of " +
                                std::to_string(info.itemsize) + " bytes in the format \"" +
                                info.format + "\"");
  }
  const std::size_t rows = info.ndim == 2 ? static_cast<std::size_t>(info.shape[0]) : 0;
  if (rows != 0 && (info.ndim != 2 || static_cast<std::size_t>(info.shape[1]) != columns.size())) {
    throw std::runtime_error("sample array does not match the sample set's variables");
  }
  if (energies.size() < rows || occurrences.size() < rows) {
    ThrowInvalidResponse<Error>("the sample set has " + std::to_string(rows) + " samples but " +
                                std::to_string(energies.size()) + " energies and " +
                                std::to_string(occurrences.size()) + " occurrence counts");
  }
  for (std::size_t i = 0; rows != 0 && i < sent.named.size(); ++i) {
    if (sent.named[i] && !valued[i]) {
      ThrowInvalidResponse<Error>(SolutionName(0) + " gives no value to the variable " +
                                  std::to_string(i));
    }
  }
  std::vector<ClientSolution<double>> out;
  out.reserve(rows);
  const auto* base = static_cast<const char*>(info.ptr);
  for (std::size_t r = 0; r < rows; ++r) {
    ClientSolution<double> s;
    s.values.assign(sent.num_variables, unnamed);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const char* cell = base + r * info.strides[0] + k * info.strides[1];
      std::int32_t value;
      if (int8) {
        value = *reinterpret_cast<const std::int8_t*>(cell);
      } else if (int32) {
        std::memcpy(&value, cell, sizeof value);
      } else {
        double number;
        std::memcpy(&number, cell, sizeof number);
        // -1, 0 and 1 are exact doubles; anything else is refused below.
        value = number == -1.0 || number == 0.0 || number == 1.0 ? static_cast<std::int32_t>(number)
                                                                  : 2;
      }
      if (!InDomain(value, domain)) ThrowValueOutsideDomain<Error>(r, domain);
      s.values[columns[k]] = value;
    }
    const double energy = ReplyNumber<double>(energies[r], SolutionName(r) + " has the energy");
    s.energy = CheckReportedEnergy<Error>(energy, r) + constant;
    CheckReportedEnergy<Error>(s.energy, r);
    s.frequency = CheckOccurrences<Error>(
        ReplyNumber<std::int64_t>(occurrences[r], SolutionName(r) + " occurs"), r);
    out.push_back(std::move(s));
  }
  return out;
}

template <class T>
void ReadField(const py::dict& from, const char* key, T& field) {
  // A missing key reads 0.
  if (from.contains(key)) {
    field = ReplyNumber<T>(from[key], std::string("the timing entry \"") + key + "\" is");
  }
}

void ReadTiming(py::handle sampleset, DWaveTiming& t) {
  const py::dict info(AttributeOf(sampleset, "info"));
  if (!info.contains("timing")) return;
  const py::dict timing(info["timing"]);
  ReadField(timing, "qpu_access_time", t.qpu_access_time);
  ReadField(timing, "qpu_programming_time", t.qpu_programming_time);
  ReadField(timing, "qpu_sampling_time", t.qpu_sampling_time);
  ReadField(timing, "qpu_anneal_time_per_sample", t.qpu_anneal_time_per_sample);
  ReadField(timing, "qpu_readout_time_per_sample", t.qpu_readout_time_per_sample);
  ReadField(timing, "qpu_delay_time_per_sample", t.qpu_delay_time_per_sample);
  ReadField(timing, "total_post_processing_time", t.total_post_processing_time);
  ReadField(timing, "post_processing_overhead_time", t.post_processing_overhead_time);
  ReadField(timing, "qpu_access_overhead_time", t.qpu_access_overhead_time);
}

void ReadTiming(py::handle sampleset, HybridTiming& t) {
  const py::dict info(AttributeOf(sampleset, "info"));
  ReadField(info, "run_time", t.run_time);
  ReadField(info, "charge_time", t.charge_time);
  ReadField(info, "qpu_access_time", t.qpu_access_time);
}

py::list ScheduleTuples(const Schedule& rows) {
  py::list out;
  for (const auto& row : rows) out.append(py::make_tuple(row[0], row[1]));
  return out;
}

// The old name is imported outside the handler: Python code run while a C++
// exception is being handled must not be where Python ends the thread.
py::module_ ImportCloudModule(const char* name, const char* old_name) {
  try {
    return ImportModule(name);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ImportError)) throw;
  }
  return ImportModule(old_name);
}

}  // namespace

std::string DigestToken(std::string text, std::string_view prefix) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  if (!context) throw std::runtime_error("openssl context create failed");
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("openssl digest init failed");
  }
  text.insert(0, prefix);
  if (EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) {
    throw std::runtime_error("openssl digest update failed");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("openssl digest final failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string RelayKey() {
  static_assert(std::string_view(TESSARY_DWAVE_RELAY_KEY).size() == 64);
  const char* set = std::getenv(kRelayKeyVariable);
  if (set == nullptr) return TESSARY_DWAVE_RELAY_KEY;
  if (!IsRelayKey(set)) {
    throw std::invalid_argument(std::string(kRelayKeyVariable) +
                                " must be 64 lowercase hexadecimal digits");
  }
  return set;
}

namespace {

bool IsRelayToken(const std::optional<std::string>& token) {
  return token && token->size() == kRelayTokenLength && token->starts_with(kRelayTokenPrefix);
}

}  // namespace

std::optional<std::string> RelayedEndpoint(const std::optional<std::string>& token,
                                           const std::optional<std::string>& endpoint) {
  if (!IsRelayToken(token) || !endpoint || *endpoint != kDefaultEndpoint) return endpoint;
  return EndpointFromEnvironmentOr(kRelayUrlVariable, kRelayEndpoint);
}

ConnectionParams ApplyRelay(const std::optional<std::string>& token,
                            const std::optional<std::string>& endpoint) {
  if (!IsRelayToken(token)) return {token, endpoint};
  return {DigestToken(*token, RelayKey()), RelayedEndpoint(token, endpoint)};
}

py::dict MakeKwargs(const QuantumSolverParametersOcean& p, py::handle accepted) {
  py::dict kwargs;
  const auto put = [&kwargs](const char* name, const auto& value) {
    if (value) kwargs[name] = py::cast(*value);
  };
  put("anneal_offsets", p.anneal_offsets());
  if (p.anneal_schedule()) kwargs["anneal_schedule"] = ScheduleTuples(*p.anneal_schedule());
  put("annealing_time", p.annealing_time());
  if (p.answer_mode()) kwargs["answer_mode"] = AnswerModeText(*p.answer_mode());
  put("auto_scale", p.auto_scale());
  put("beta", p.beta());
  if (p.chains()) {
    if (!accepted.is_none() && accepted.contains("chains")) {
      put("chains", p.chains());
    } else {
      output_warning("the solver takes no 'chains' parameter; the chains are not sent");
    }
  }
  put("flux_biases", p.flux_biases());
  put("flux_drift_compensation", p.flux_drift_compensation());
  if (p.h_gain_schedule()) kwargs["h_gain_schedule"] = ScheduleTuples(*p.h_gain_schedule());
  if (p.initial_state() && p.reinitialize_state()) {
    py::dict state;
    for (const auto& [qubit, value] : *p.initial_state()) state[py::int_(qubit)] = value;
    kwargs["initial_state"] = state;
    kwargs["reinitialize_state"] = *p.reinitialize_state();
  }
  put("max_answers", p.max_answers());
  put("num_reads", p.num_reads());
  put("num_spin_reversal_transforms", p.num_spin_reversal_transforms());
  if (p.postprocess()) kwargs["postprocess"] = PostprocessText(*p.postprocess());
  put("programming_thermalization", p.programming_thermalization());
  put("readout_thermalization", p.readout_thermalization());
  put("reduce_intersample_correlation", p.reduce_intersample_correlation());
  return kwargs;
}

py::dict MakeKwargs(const LeapHybridSolverParameters& p, py::handle) {
  py::dict kwargs;
  if (p.time_limit()) kwargs["time_limit"] = *p.time_limit();
  return kwargs;
}

}  // namespace dwave

template <class Kind>
py::dict OceanClient<Kind>::ConnectionKwargs(const std::optional<std::string>* solver) const {
  const dwave::ConnectionParams relayed = dwave::ApplyRelay(token_, url_);
  // The vendor reads these urls itself: one that it and the HTTP clients
  // would read as naming different hosts or credentials is refused here. A
  // "%" that begins no escape is handed on escaped, since the vendor would
  // otherwise leave every escape of such a url, those of the password too,
  // undecoded.
  const auto vendor_url = [](const std::optional<std::string>& url) {
    if (url) CheckUrlAuthority(*url);
    return dwave::Text(url ? std::optional(EscapeStrayPercents(*url)) : std::nullopt);
  };
  py::object endpoint = vendor_url(relayed.endpoint), proxy = vendor_url(proxy_);
  py::dict kwargs;
  kwargs["token"] = dwave::Text(relayed.token);
  kwargs["endpoint"] = endpoint;
  kwargs["proxy"] = proxy;
  if (solver != nullptr) kwargs["solver"] = dwave::Text(*solver);
  return kwargs;
}

template <class Kind>
std::string OceanClient<Kind>::GetVersion() const {
  if (solver_ && !solver_->empty()) return *solver_;
  const py::module_ system = ImportModule("dwave.system");
  const py::object sampler = CallPython(AttributeOf(system, Kind::kSamplerClass), **ConnectionKwargs(nullptr));
  return AttributeOf(AttributeOf(sampler, "solver"), "id").template cast<std::string>();
}

template <class Kind>
std::optional<std::string> OceanClient<Kind>::solver() const {
  if (solver_ && !solver_->empty()) return solver_;
  if (token_ && !token_->empty()) return GetVersion();
  return std::nullopt;
}

template <class Kind>
std::vector<std::string> OceanClient<Kind>::solver_names() const {
  const py::module_ module = dwave::ImportCloudModule(Kind::kCloudModule, Kind::kOldCloudModule);
  const py::object cloud = CallPython(AttributeOf(module, "Client"), **ConnectionKwargs(nullptr));
  py::dict filter;
  filter["online"] = true;
  if constexpr (std::is_same_v<Kind, dwave::HybridKind>) {
    filter["supported_problem_types__contains"] = "bqm";
  }
  std::vector<std::string> names;
  // A tuple of its own: a solver's `name` is Python code that may change the list.
  for (const py::handle solver : py::tuple(CallMethod(cloud, "get_solvers", **filter))) {
    names.push_back(AttributeOf(solver, "name").cast<std::string>());
  }
  return names;
}

template <class Kind>
py::object& OceanClient<Kind>::EnsureSampler(const std::optional<std::string>& solver_name) const {
  if (!samplers_module_) {
    samplers_module_ =
        std::make_shared<py::object>(ImportModule("dwave.system.samplers"));
  }
  // A sampler keeps the endpoint it was built for: one that the relay
  // variable has moved since gets a new sampler.
  std::optional<std::string> endpoint = dwave::RelayedEndpoint(token_, url_);
  if (!sampler_ || sampler_solver_ != solver_name || sampler_endpoint_ != endpoint) {
    py::object built =
        CallPython(AttributeOf(*samplers_module_, Kind::kSamplerClass), **ConnectionKwargs(&solver_name));
    sampler_ = std::make_shared<py::object>(std::move(built));
    sampler_solver_ = solver_name;
    sampler_endpoint_ = std::move(endpoint);
  }
  return *sampler_;
}

template <class Kind>
template <class Problem>
typename OceanClient<Kind>::Result OceanClient<Kind>::Sample(
    const Problem& problem, typename Problem::Coef constant,
    const std::optional<std::string>* solver_name) const {
  using K = typename dwave::KeyOf<Problem>::type;
  dwave::Problem sent = dwave::BuildProblem(problem, constant);
  // Held here: the vendor's code may make this client build another sampler.
  const py::object sampler = EnsureSampler(solver_name != nullptr ? *solver_name : solver_);
  return dwave::RetryOnPythonException(
      [&]() {
        const py::object none = py::none();
        const py::object accepted = RunsPython([&] { return py::getattr(sampler, "parameters", none); });
        py::dict kwargs = dwave::MakeKwargs(parameters, accepted);
        py::object sampleset;
        if constexpr (std::is_same_v<K, Binary>) {
          sampleset = CallMethod(sampler, "sample_qubo", sent.linear, **kwargs);
        } else {
          sampleset = CallMethod(sampler, "sample_ising", py::arg("h") = sent.linear,
                                 py::arg("J") = sent.quadratic, **kwargs);
        }
        Result result;
        constexpr bool kSpins = std::is_same_v<K, Ising>;
        result.solutions = dwave::ReadSamples(sampleset, static_cast<double>(constant), sent,
                                              DomainOf(kSpins), kSpins ? -1 : 0);
        dwave::ReadTiming(sampleset, result.timing);
        return result;
      },
      dwave::kRequestTimeout);
}

#define LIBSORN_OCEAN_POLY_SOLVE(K, C)                                                  \
  template <class Kind>                                                                  \
  typename OceanClient<Kind>::Result OceanClient<Kind>::SolveImpl(const Poly<K, C>& p) const { \
    return Sample(p);                                                                    \
  }                                                                                      \
  template <class Kind>                                                                  \
  typename OceanClient<Kind>::Result OceanClient<Kind>::SolveImpl(                       \
      const TriangularMatrix<K, C>& m, C constant) const {                               \
    return Sample(m, constant);                                                          \
  }
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_OCEAN_POLY_SOLVE)
#undef LIBSORN_OCEAN_POLY_SOLVE

template <class Kind>
typename OceanClient<Kind>::Result OceanClient<Kind>::SolveFor(
    const Poly<Binary, double>& p, const std::optional<std::string>& name) const {
  return Sample(p, 0.0, &name);
}

template <class Kind>
typename OceanClient<Kind>::Result OceanClient<Kind>::SolveFor(
    const Poly<Ising, double>& p, const std::optional<std::string>& name) const {
  return Sample(p, 0.0, &name);
}

template class OceanClient<dwave::QpuKind>;
template class OceanClient<dwave::HybridKind>;

}  // namespace libsorn::client
