#pragma once
// The QAOA clients: QiskitClient and QulacsClient, one template over the
// runner they drive through the interpreter (the Python package
// `tessary_qaoa`).
//
// A solve turns its input into one Ising polynomial (binary inputs with
// q = (1 - s) / 2), configures the client's runner object, calls its `run`
// on the caller's thread with the interpreter lock held, and reads back the
// samples (spins and counts) and the timing dict. Binary constraints that are
// one-hot equalities can travel as runner groups; every other constraint is
// folded into the objective as its weighted penalty.
//
// The imported module and the runner object are kept in shared handles,
// which copies of a client share; setting a Qiskit token drops this client's
// runner, so that the next solve makes one with the new token.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/utility/setting_text.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

// What sets the two clients apart.
struct QiskitKind {
  using Shots = std::int32_t;
  static constexpr Shots kDefaultShots = 1024;
  static constexpr bool kHasDevice = true;
  static constexpr const char* kRunnerClass = "QiskitRunner";
  // The simulator's share of the runner's timing keys.
  static constexpr const char* kRunningKey = "machine_running_time";
};

struct QulacsKind {
  using Shots = std::uint64_t;
  static constexpr Shots kDefaultShots = 1000000;
  static constexpr bool kHasDevice = false;
  static constexpr const char* kRunnerClass = "QulacsRunner";
  static constexpr const char* kRunningKey = "qulacs_running_time";
};

template <class Kind>
class QaoaClient;

using QiskitClient = QaoaClient<QiskitKind>;
using QulacsClient = QaoaClient<QulacsKind>;

// The run times the runner reports, in seconds.
struct QaoaTiming {
  double total_time = 0.0;
  double running_time = 0.0;  // machine (Qiskit) or simulator (Qulacs)
  double classical_optimization_time = 0.0;
  double execution_time = 0.0;
};

template <class Kind>
struct Timing<QaoaClient<Kind>> : TimingBase<Timing<QaoaClient<Kind>>>, QaoaTiming {
  double Milliseconds() const { return execution_time * 1000.0; }
};

// A reference to a Python object, released under the interpreter lock.
struct PythonObject;
using PythonHandle = std::shared_ptr<PythonObject>;

template <class Kind>
class QaoaClient : public IClient<QaoaClient<Kind>> {
 public:
  using Result = ClientResult<QaoaClient>;
  using Shots = typename Kind::Shots;

  class Parameters {
   public:
    Shots shots() const { return shots_; }
    std::int32_t reps() const { return reps_; }
    const std::string& optimizer() const { return optimizer_; }
    bool n_hot_encoding() const { return n_hot_encoding_; }
    void set_shots(Shots value);         // > 0
    void set_reps(std::int32_t value);   // > 0
    void set_optimizer(const std::string& name) { optimizer_ = name; }
    void set_n_hot_encoding(bool on) { n_hot_encoding_ = on; }

   private:
    Shots shots_ = Kind::kDefaultShots;
    std::int32_t reps_ = 10;
    std::string optimizer_ = "COBYLA";
    bool n_hot_encoding_ = true;
  };

  static constexpr std::uint64_t kNumBits = 64;

  Parameters parameters;

  // Qiskit only (the Qulacs binding leaves them out).
  const std::optional<std::string>& backend() const { return backend_; }
  const std::optional<std::string>& token() const { return token_; }
  const std::string& device() const { return device_; }
  void set_backend(const std::string& name) { backend_ = name; }
  void set_device(const std::string& name) { device_ = name; }
  void set_token(const std::string& token) {
    token_ = CheckedHeaderText(token, "token");
    runner_.reset();
  }

  // `__version__` of the package, imported anew at every call.
  std::string GetVersion() const;

  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)

  // Binary objective with constraints: one-hot equalities become runner
  // groups when `n_hot_encoding` is on (their missing penalties are computed
  // into the caller's constraints); energies include the other penalties.
  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(Result, SolveImpl)
  // Ising objective with constraints: all penalties, energies of the
  // objective alone; the caller's constraints are not changed.
  Result SolveImpl(const Poly<Ising, double>& poly,
                   const std::vector<ConstraintTerm<Ising, double, double>>& terms) const;
  Result SolveImpl(const Poly<Ising, std::int32_t>& poly,
                   const std::vector<ConstraintTerm<Ising, std::int32_t, std::int32_t>>& terms) const;

  // The imported module and the runner, made by the first solve. Exposed for
  // the solve code of this client only.
  PythonHandle& runner_module() const { return runner_module_; }
  PythonHandle& runner() const { return runner_; }
  // After a solve on a copy of this client: the module and runner the copy
  // made are kept, the runner only while the token is still its own.
  void TakeCachesOf(const QaoaClient& run) const {
    if (!runner_module_) runner_module_ = run.runner_module_;
    if (!runner_ && run.runner_ && token_ == run.token_) runner_ = run.runner_;
  }

 private:
  std::optional<std::string> backend_;
  std::optional<std::string> token_;
  std::string device_ = "CPU";
  mutable PythonHandle runner_module_;
  mutable PythonHandle runner_;
};

extern template class QaoaClient<QiskitKind>;
extern template class QaoaClient<QulacsKind>;

}  // namespace libsorn::client
