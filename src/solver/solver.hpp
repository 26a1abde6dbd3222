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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "client/client.hpp"
#include "core/quadratic_model.hpp"
#include "embedding/embedded_model.hpp"
#include "solver/embedded_result.hpp"
#include "solver/pipeline.hpp"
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

  Solver() : client(std::make_shared<Client>()) {}
  explicit Solver(const Client& c, std::int64_t time_limit = 1000, double strength = 1.0)
      : embedding_time_limit(time_limit),
        chain_strength(strength),
        client(std::make_shared<Client>(c)) {}

  // A copy owns its own client and its own copies of the results.
  Solver(const Solver& other)
      : embedding_time_limit(other.embedding_time_limit),
        chain_strength(other.chain_strength),
        client(std::make_shared<Client>(*other.client)),
        client_result(other.client_result
                          ? std::make_shared<ClientResultType>(*other.client_result)
                          : nullptr),
        logical_result(other.logical_result ? std::make_shared<client::LogicalResult<double>>(
                                                  *other.logical_result)
                                            : nullptr),
        deduplicate(other.deduplicate),
        filter_solution(other.filter_solution),
        sort_solution(other.sort_solution) {}
  Solver(Solver&&) noexcept = default;
  Solver& operator=(const Solver& other) {
    if (this != &other) *this = Solver(other);
    return *this;
  }
  Solver& operator=(Solver&&) noexcept = default;
  ~Solver() = default;

  // Takes a client of the same kind as if the solver were made anew from it:
  // the held client is assigned in place (objects that refer to it see the
  // new values), every setting returns to its default, both results go.
  void Reset(const Client& c) {
    *client = c;
    embedding_time_limit = 1000;
    chain_strength = 1.0;
    client_result.reset();
    logical_result.reset();
    deduplicate = filter_solution = sort_solution = true;
  }

  // One solve of `model` (built forms stay in it): SolveModel, then merge,
  // filter and sort the final solutions as the flags ask.
  template <class Model>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Solve(Model& model) {
    auto result = SolveModel(model);
    if (deduplicate) result.Deduplicate();
    if (filter_solution) result.Filter();
    if (sort_solution) result.Sort();
    return result;
  }

  // Size check, client call, stored client result, stored logical result
  // (merged and sorted by the flags, never filtered), final solutions. A
  // model without variables calls no client (FinishWithoutClient).
  template <class Model>
  client::SolverResult<typename Model::ObjectivePoly::Coef> SolveModel(Model& model) {
    using K = typename Model::Key;
    const std::uint64_t n = model.NumLogicalVariables();
    if constexpr (Traits::kMaxVariables != 0) CheckProblemSize(n, Traits::kMaxVariables);
    constexpr bool kNative = Traits::template kNativeConstraints<K>;
    constexpr bool kNativeMatrix = solver_detail::kNativeMatrixConstraints<Traits, K>;

    if constexpr (solver_detail::kEmbedded<Traits>) {
      // Always the polynomial form: P = penalties + logical polynomial.
      model.LogicalPoly();
      auto poly = model.PenaltyPoly();
      poly += *model.logical_poly;
      if (n == 0) {
        SentProblem sent(poly);
        return FinishWithoutClient(model, sent);
      }
      auto sampled = Traits::SampleEmbedded(*client, poly, n, chain_strength, embedding_time_limit);
      return Finish(std::move(sampled.result), model, [&](const ClientResultType& r) {
        return minor_embedding::MakeEmbeddedLogicalResult(r, poly, sampled.chains);
      });
    } else if (model.matrix_input) {
      if constexpr (kNativeMatrix) {
        model.LogicalMatrix();
        SentProblem sent(*model.matrix, model.constant);
        return Run(model, sent, [&] {
          return client->SolveImpl(*model.matrix, model.constant, model.constraints);
        });
      } else {
        auto [matrix, constant] = model.LogicalModelMatrix();
        SentProblem sent(matrix, constant);
        return Run(model, sent, [&] { return client->SolveImpl(matrix, constant); });
      }
    } else {
      model.LogicalPoly();
      if constexpr (kNative) {
        SentProblem sent(*model.logical_poly);
        return Run(model, sent, [&] {
          return client->SolveImpl(*model.logical_poly, model.constraints);
        });
      } else {
        auto poly = model.PenaltyPoly();
        poly += *model.logical_poly;
        if constexpr (solver_detail::kModelSizedMatrix<Traits>) {
          auto [matrix, constant] = ConvertToMatrix(poly, n, typename Model::Matrix(n));
          SentProblem sent(matrix, constant);
          return Run(model, sent, [&] { return client->SolveImpl(matrix, constant); });
        } else {
          SentProblem sent(poly);
          return Run(model, sent, [&] { return client->SolveImpl(poly); });
        }
      }
    }
  }

 private:
  // Calls the client on the problem `sent` describes, unless the model has no
  // variables: its one solution is then known, and a machine would be asked
  // for nothing (several cannot even take an empty problem).
  template <class Model, class Sent, class Call>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Run(Model& model, Sent& sent,
                                                                 Call&& call) {
    if (model.NumLogicalVariables() == 0) return FinishWithoutClient(model, sent);
    return Finish(call(), model, sent);
  }

  // The solve of a model without variables: no client result (no machine was
  // asked), one logical solution without values whose energy is the sent
  // problem's constant, and its final solution.
  template <class Model, class Sent>
  client::SolverResult<typename Model::ObjectivePoly::Coef> FinishWithoutClient(Model& model,
                                                                                Sent& sent) {
    auto logical = std::make_shared<client::LogicalResult<double>>();
    client::LogicalSolution<double> only;
    only.energy = sent.Energy({});
    only.frequency = 1;
    logical->solutions.push_back(std::move(only));
    client_result.reset();
    logical_result = std::move(logical);
    return MakeSolverResult(*logical_result, model);
  }

  template <class Model, class Sent>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Finish(ClientResultType&& result,
                                                                    Model& model, Sent& sent) {
    std::optional<std::int32_t> fill;
    if constexpr (solver_detail::kCompletesShortSolutions<Traits>) {
      fill = std::is_same_v<typename Model::Key, Ising> ? -1 : 0;
    }
    return Finish(std::move(result), model, [&](const ClientResultType& r) {
      return MakeLogicalResult(r, model.NumLogicalVariables(), sent, fill,
                               solver_detail::kLongerSolutions<Traits>);
    });
  }

  // Stores the client result, decodes it with `decode` into the stored
  // logical result (merged and sorted by the flags), and makes the final one.
  template <class Model, class Decode>
    requires std::is_invocable_v<Decode, const ClientResultType&>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Finish(ClientResultType&& result,
                                                                    Model& model,
                                                                    Decode&& decode) {
    client_result = std::make_shared<ClientResultType>(std::move(result));
    auto logical = std::make_shared<client::LogicalResult<double>>(decode(*client_result));
    if (deduplicate) logical->Deduplicate();
    if (sort_solution) logical->Sort();
    logical_result = std::move(logical);
    return MakeSolverResult(*logical_result, model);
  }
};

}  // namespace libsorn
