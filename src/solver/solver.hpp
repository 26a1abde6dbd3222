#pragma once
// The per-client solver: one client held by value, five settings and the
// results of the most recent solve, with the solve frame that every client
// shares.
//
// What a client contributes is told at compile time by ClientSolveTraits:
//   kAvailable               false for the slots of clients that do not exist
//                            yet (their solve is never reached)
//   kMaxVariables            the largest number of logical variables it
//                            takes; 0 for no limit of its own
//   kNativeConstraints<K>    whether the constraint terms of a model over K
//                            are handed to it beside the objective; otherwise
//                            they are folded into the problem as weighted
//                            penalties
//   kNativeMatrixConstraints<K>  (optional) the same for a model that came in
//                            as a matrix; kNativeConstraints<K> when absent
//   kCompleteShortSolutions  (optional) whether solutions with fewer values
//                            than logical variables are completed with 0
//                            (Ising: -1), for clients that report only the
//                            variables they were sent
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
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "client/client.hpp"
#include "core/quadratic_model.hpp"
#include "solver/pipeline.hpp"
#include "solver/result.hpp"

namespace libsorn {

template <class Client>
struct ClientSolveTraits {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = 0;
  template <class K>
  static constexpr bool kNativeConstraints = false;
};

// The slot of a client type that is not there yet: it keeps the order of the
// solver's alternatives final. It has no Python class, so no Solver can be
// made with it.
template <std::size_t kSlot>
class PendingClient : public client::IClient<PendingClient<kSlot>> {};

template <std::size_t kSlot>
struct ClientSolveTraits<PendingClient<kSlot>> {
  static constexpr bool kAvailable = false;
  static constexpr std::uint64_t kMaxVariables = 0;
  template <class K>
  static constexpr bool kNativeConstraints = false;
};

}  // namespace libsorn

namespace libsorn::client {

// A pending slot's result: never made, but the solver's record names it.
template <std::size_t kSlot>
struct Timing<PendingClient<kSlot>> : TimingBase<Timing<PendingClient<kSlot>>> {
  double Milliseconds() const { return 0.0; }
};

}  // namespace libsorn::client

namespace libsorn {

template <class Traits>
inline constexpr bool kCompletesShortSolutions = [] {
  if constexpr (requires { Traits::kCompleteShortSolutions; }) {
    return Traits::kCompleteShortSolutions;
  } else {
    return false;
  }
}();

inline constexpr const char* kUnavailableClientMessage = "this client is not available";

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
  // (merged and sorted by the flags, never filtered), final solutions.
  template <class Model>
  client::SolverResult<typename Model::ObjectivePoly::Coef> SolveModel(Model& model) {
    if constexpr (!Traits::kAvailable) {
      throw std::logic_error(kUnavailableClientMessage);
    } else {
      using K = typename Model::Key;
      const std::uint64_t n = model.NumLogicalVariables();
      if constexpr (Traits::kMaxVariables != 0) CheckProblemSize(n, Traits::kMaxVariables);
      constexpr bool kNative = Traits::template kNativeConstraints<K>;
      constexpr bool kNativeMatrix = [] {
        if constexpr (requires { Traits::template kNativeMatrixConstraints<K>; }) {
          return Traits::template kNativeMatrixConstraints<K>;
        } else {
          return kNative;
        }
      }();

      if (model.matrix_input) {
        if constexpr (kNativeMatrix) {
          model.LogicalMatrix();
          SentProblem sent(*model.matrix, model.constant);
          return Finish(client->SolveImpl(*model.matrix, model.constant, model.constraints),
                        model, sent);
        } else {
          auto [matrix, constant] = model.LogicalModelMatrix();
          SentProblem sent(matrix, constant);
          return Finish(client->SolveImpl(matrix, constant), model, sent);
        }
      } else {
        model.LogicalPoly();
        if constexpr (kNative) {
          SentProblem sent(*model.logical_poly);
          return Finish(client->SolveImpl(*model.logical_poly, model.constraints), model, sent);
        } else {
          auto poly = model.PenaltyPoly();
          poly += *model.logical_poly;
          SentProblem sent(poly);
          return Finish(client->SolveImpl(poly), model, sent);
        }
      }
    }
  }

 private:
  template <class Model, class Sent>
  client::SolverResult<typename Model::ObjectivePoly::Coef> Finish(ClientResultType&& result,
                                                                    Model& model, Sent& sent) {
    if constexpr (kCompletesShortSolutions<Traits>) {
      constexpr int fill = std::is_same_v<typename Model::Key, Ising> ? -1 : 0;
      CompleteShortSolutions(result, model.NumLogicalVariables(), fill);
    }
    client_result = std::make_shared<ClientResultType>(std::move(result));
    auto logical = std::make_shared<client::LogicalResult<double>>(
        MakeLogicalResult(*client_result, model.NumLogicalVariables(), sent));
    if (deduplicate) logical->Deduplicate();
    if (sort_solution) logical->Sort();
    logical_result = std::move(logical);
    return MakeSolverResult(*logical_result, model);
  }
};

}  // namespace libsorn
