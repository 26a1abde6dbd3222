#pragma once
// The per-client solver: one client held by value, five settings and the
// results of the most recent solve, with the solve frame that every client
// shares.
//
// What a client contributes is told at compile time by ClientSolveTraits:
//   kMaxVariables            the largest number of logical variables it
//                            takes; 0 for no limit of its own
//   kNativeConstraints<K>    whether the constraint terms of a model over K
//                            are handed to it beside the objective; otherwise
//                            they are folded into the problem as weighted
//                            penalties
// and, optionally (false when left out; read through solver_detail):
//   kCompletesShortSolutions whether solutions that stop at the last variable
//                            of the problem sent are completed to every
//                            logical variable (0, or -1 for spins); without
//                            it, a solution of another length than the
//                            logical variables is refused
//   kEmbedded                whether the machine takes a physical problem:
//                            the client's SampleEmbedded(client, P, n,
//                            chain_strength, embedding_time_limit) embeds the
//                            model polynomial P and returns the machine's
//                            result with the chains, which are voted back
//                            into logical values
//   kNativeMatrixConstraints<K>  the same as kNativeConstraints<K> for a model
//                            that came in as a matrix (kNativeConstraints<K>
//                            when left out)
//   kModelSizedMatrix        the penalised problem goes out as a matrix of the
//                            model's size, so that every logical variable is
//                            sent (matrix overload of SolveImpl)
//   kLongerSolutions         a solution may carry values beyond the logical
//                            variables (machine padding); they are kept
//   KeepAfterSolve(held, before, after)  what the held client takes over
//                            from the client a solve ran on (see
//                            ForOneSolve), given that client before and
//                            after the solve
// and by its operations, called on the solver's copy of the client:
//   SolveImpl(poly) / SolveImpl(matrix, constant)
//   SolveImpl(poly, terms) / SolveImpl(matrix, constant, terms)   (native)
// each returning the client's ClientResult, whose solutions carry one value
// per logical variable.
//
// Ownership: the client and both stored results live behind shared pointers.
// A solve stores fresh result records instead of rewriting the old ones, so
// whatever a caller obtained from the previous records (the Python objects
// of `client_result`, `logical_result` and their solutions) stays valid and
// unchanged; replacing the client likewise leaves an object obtained from the
// old one valid.
//
// The solve chain (Solve and the steps behind it) is defined in
// solver/solver_impl.hpp, which only the units that instantiate a per-client
// solver include; everyone else sees the declarations and the `extern
// template` instances, and compiles no solve of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "client/client.hpp"
#include "core/quadratic_model.hpp"
#include "solver/result.hpp"

namespace libsorn {

// What a client's traits do not restate: no limit of its own, constraints
// folded into the problem.
struct DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = 0;
  template <class K>
  static constexpr bool kNativeConstraints = false;
};

template <class Client>
struct ClientSolveTraits : DefaultSolveTraits {};

// The optional traits as the solver reads them.
namespace solver_detail {

template <class T>
inline constexpr bool kEmbedded = requires { requires T::kEmbedded; };
template <class T>
inline constexpr bool kCompletesShortSolutions = requires { requires T::kCompletesShortSolutions; };
template <class T>
inline constexpr bool kModelSizedMatrix = requires { requires T::kModelSizedMatrix; };
template <class T>
inline constexpr bool kLongerSolutions = requires { requires T::kLongerSolutions; };
template <class T, class Client>
inline constexpr bool kKeepsAfterSolve =
    requires(Client& held, const Client& c) { T::KeepAfterSolve(held, c, c); };
template <class T, class K>
inline constexpr bool kNativeMatrixConstraints = [] {
  if constexpr (requires { T::template kNativeMatrixConstraints<K>; }) {
    return T::template kNativeMatrixConstraints<K>;
  } else {
    return T::template kNativeConstraints<K>;
  }
}();

}  // namespace solver_detail

template <class Client>
class Solver {
 public:
  using ClientType = Client;
  using ClientResultType = client::ClientResult<Client>;
  using Traits = ClientSolveTraits<Client>;

  std::int64_t embedding_time_limit = 1000;
  double chain_strength = 1.0;
  std::shared_ptr<Client> client;
  std::shared_ptr<ClientResultType> client_result;             // null: none yet
  std::shared_ptr<client::LogicalResult<double>> logical_result;  // null: none yet
  bool deduplicate = true;
  bool filter_solution = true;
  bool sort_solution = true;

  // Construction, copying and Reset copy a client, which is heavy for most
  // kinds: they are defined in solver/solver_impl.hpp and compiled in the
  // client's own unit only.
  Solver();
  explicit Solver(const Client& c, std::int64_t time_limit = 1000, double strength = 1.0);

  // A copy owns its own client and its own copies of the results.
  Solver(const Solver& other);
  Solver(Solver&&) noexcept = default;
  Solver& operator=(const Solver& other) {
    if (this != &other) *this = Solver(other);
    return *this;
  }
  Solver& operator=(Solver&&) noexcept = default;
  ~Solver() = default;

  // A solver for one solve of this one: a copy of the client and of the
  // settings, no results. A solve runs on such a copy and hands its results
  // back (KeepResultsOf): Python code that runs while the solve waits for a
  // machine (another thread, a signal handler) may change or replace the
  // held client and settings, and a solve must never work on a client that
  // changes or goes under it.
  Solver ForOneSolve() const;
  // Stores the results of `run`, made by ForOneSolve, and what the held
  // client keeps of its solve (KeepAfterSolve); `before` is a copy of the
  // run's client made before its solve (unused without KeepAfterSolve).
  void KeepResultsOf(Solver&& run, const Client* before);

  // Takes a client of the same kind as if the solver were made anew from it:
  // the held client is assigned in place from a copy of `c` (objects that
  // refer to it see the new values; `c` may be the held client itself), every
  // setting returns to its default, both results go.
  void Reset(const Client& c);

  // One solve of `model` (built forms stay in it): SolveModel, then merge,
  // filter and sort the final solutions as the flags ask.
  template <class Model>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Solve(Model& model);

  // Size check, client call, stored client result, stored logical result
  // (merged and sorted by the flags, never filtered), final solutions. A
  // model without variables calls no client (FinishWithoutClient).
  template <class Model>
  client::SolverResult<typename Model::ObjectivePoly::Coef> SolveModel(Model& model);

 private:
  template <class Model, class Sent, class Call>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Run(Model& model, Sent& sent,
                                                                 Call&& call);
  template <class Model, class Sent>
  client::SolverResult<typename Model::ObjectivePoly::Coef> FinishWithoutClient(Model& model,
                                                                                Sent& sent);
  template <class Model, class Sent>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Finish(ClientResultType&& result,
                                                                    Model& model, Sent& sent);
  template <class Model, class Decode>
  client::SolverResult<typename Model::ObjectivePoly::Coef> FinishDecoded(
      ClientResultType&& result, Model& model, Decode&& decode);
};

// The model types every per-client solver solves.
#define LIBSORN_SOLVER_MODELS(X, C)            \
  X(C, BinaryQuadraticModel, double)           \
  X(C, BinaryIntQuadraticModel, std::int32_t)  \
  X(C, IsingQuadraticModel, double)            \
  X(C, IsingIntQuadraticModel, std::int32_t)   \
  X(C, BinaryMixedQuadraticModel, double)

// The instances of one per-client solver that its own source file compiles
// (LIBSORN_INSTANTIATE_SOLVER, solver/solver_impl.hpp); stated after the
// client's traits.
#define LIBSORN_EXTERN_SOLVE(C, M, E) \
  extern template client::SolverResult<E> Solver<C>::Solve<M>(M&);
#define LIBSORN_EXTERN_SOLVER(C) \
  extern template class Solver<C>; \
  LIBSORN_SOLVER_MODELS(LIBSORN_EXTERN_SOLVE, C)

}  // namespace libsorn
