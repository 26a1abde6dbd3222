#pragma once
// The solve chain of Solver<Client> and the members that copy its client,
// for the source files that instantiate a per-client solver
// (LIBSORN_INSTANTIATE_SOLVER) and for tests over their own clients. What
// does not depend on the client (logical and final solutions) is compiled
// once, in solver/pipeline.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "embedding/embedded_model.hpp"
#include "solver/embedded_result.hpp"
#include "solver/pipeline.hpp"
#include "solver/solver.hpp"

namespace libsorn {

template <class Client>
Solver<Client>::Solver() : client(std::make_shared<Client>()) {}

template <class Client>
Solver<Client>::Solver(const Client& c, std::int64_t time_limit, double strength)
    : embedding_time_limit(time_limit),
      chain_strength(strength),
      client(std::make_shared<Client>(c)) {}

template <class Client>
Solver<Client>::Solver(const Solver& other)
    : embedding_time_limit(other.embedding_time_limit),
      chain_strength(other.chain_strength),
      client(std::make_shared<Client>(*other.client)),
      client_result(other.client_result
                        ? std::make_shared<ClientResultType>(*other.client_result)
                        : nullptr),
      logical_result(other.logical_result
                         ? std::make_shared<client::LogicalResult<double>>(*other.logical_result)
                         : nullptr),
      deduplicate(other.deduplicate),
      filter_solution(other.filter_solution),
      sort_solution(other.sort_solution) {}

template <class Client>
void Solver<Client>::Reset(const Client& c) {
  const Client copy(c);
  *client = copy;
  embedding_time_limit = 1000;
  chain_strength = 1.0;
  client_result.reset();
  logical_result.reset();
  deduplicate = filter_solution = sort_solution = true;
}

template <class Client>
Solver<Client> Solver<Client>::ForOneSolve() const {
  Solver run(*client, embedding_time_limit, chain_strength);
  run.deduplicate = deduplicate;
  run.filter_solution = filter_solution;
  run.sort_solution = sort_solution;
  return run;
}

template <class Client>
void Solver<Client>::KeepResultsOf(Solver&& run, const Client* before) {
  client_result = std::move(run.client_result);
  logical_result = std::move(run.logical_result);
  if constexpr (solver_detail::kKeepsAfterSolve<Traits, Client>) {
    if (before != nullptr) Traits::KeepAfterSolve(*client, *before, *run.client);
  }
  libsorn::client::TakeCaches(*client, *run.client);
}

template <class Client>
template <class Model>
client::SolverResult<typename Model::ObjectivePoly::Coef> Solver<Client>::Solve(Model& model) {
  auto result = SolveModel(model);
  if (deduplicate) result.Deduplicate();
  if (filter_solution) result.Filter();
  if (sort_solution) result.Sort();
  return result;
}

template <class Client>
template <class Model>
client::SolverResult<typename Model::ObjectivePoly::Coef> Solver<Client>::SolveModel(
    Model& model) {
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
    return FinishDecoded(std::move(sampled.result), model, [&](const ClientResultType& r) {
      return minor_embedding::MakeEmbeddedLogicalResult(r.solutions, poly, sampled.chains);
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

// Calls the client on the problem `sent` describes, unless the model has no
// variables: its one solution is then known, and a machine would be asked
// for nothing (several cannot even take an empty problem).
template <class Client>
template <class Model, class Sent, class Call>
client::SolverResult<typename Model::ObjectivePoly::Coef> Solver<Client>::Run(Model& model,
                                                                               Sent& sent,
                                                                               Call&& call) {
  if (model.NumLogicalVariables() == 0) return FinishWithoutClient(model, sent);
  return Finish(call(), model, sent);
}

// The solve of a model without variables: no client result (no machine was
// asked), one logical solution without values whose energy is the sent
// problem's constant, and its final solution.
template <class Client>
template <class Model, class Sent>
client::SolverResult<typename Model::ObjectivePoly::Coef> Solver<Client>::FinishWithoutClient(
    Model& model, Sent& sent) {
  auto logical = std::make_shared<client::LogicalResult<double>>();
  client::LogicalSolution<double> only;
  only.energy = sent.Energy({});
  only.frequency = 1;
  logical->solutions.push_back(std::move(only));
  client_result.reset();
  logical_result = logical;
  // Through the local pointer: the final solutions are made with checks for
  // Ctrl-C, whose signal handler may solve again and replace logical_result.
  return MakeSolverResult(*logical, model);
}

template <class Client>
template <class Model, class Sent>
client::SolverResult<typename Model::ObjectivePoly::Coef> Solver<Client>::Finish(
    ClientResultType&& result, Model& model, Sent& sent) {
  std::optional<std::int32_t> fill;
  if constexpr (solver_detail::kCompletesShortSolutions<Traits>) {
    fill = std::is_same_v<typename Model::Key, Ising> ? -1 : 0;
  }
  return FinishDecoded(std::move(result), model, [&](const ClientResultType& r) {
    return MakeLogicalResult(r.solutions, model.NumLogicalVariables(), sent, fill,
                             solver_detail::kLongerSolutions<Traits>);
  });
}

// Stores the client result, decodes it with `decode` into the stored logical
// result (merged and sorted by the flags), and makes the final one.
template <class Client>
template <class Model, class Decode>
client::SolverResult<typename Model::ObjectivePoly::Coef> Solver<Client>::FinishDecoded(
    ClientResultType&& result, Model& model, Decode&& decode) {
  client_result = std::make_shared<ClientResultType>(std::move(result));
  auto logical = std::make_shared<client::LogicalResult<double>>(decode(*client_result));
  if (deduplicate) logical->Deduplicate();
  if (sort_solution) logical->Sort();
  logical_result = logical;
  // Through the local pointer, as in FinishWithoutClient.
  return MakeSolverResult(*logical, model);
}

// The definitions of one per-client solver, for its own source file.
#define LIBSORN_SOLVE_ONE(C, M, E) template client::SolverResult<E> Solver<C>::Solve<M>(M&);
#define LIBSORN_INSTANTIATE_SOLVER(C) \
  template class Solver<C>;           \
  LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE_ONE, C)

}  // namespace libsorn
