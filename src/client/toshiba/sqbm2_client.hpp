#pragma once
// The client of the SQBM+ machine.
//
// A plain value object like the SBM client: connection settings, eleven
// optional calculation parameters (each one query key when set) and the
// format of the problem file, MatrixMarket text or an HDF5 file (the
// default). Ising problems travel in binary variables (s = 2q - 1) and come
// back as spins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/toshiba/common.hpp"
#include "client/toshiba/hdf5_image.hpp"
#include "client/toshiba/text.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/text_table.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class ToshibaSqbm2Client;

using ToshibaSqbm2ClientError = toshiba::CodedError<ToshibaSqbm2Client>;

// The machine found no solution (a 400 answer whose body is "no result").
class ToshibaSqbm2ClientNoResultError : public ClientError {
 public:
  using ClientError::ClientError;
};

namespace toshiba {

enum class RequestDataType : std::int32_t { HDF5 = 0, MatrixMarket = 1 };
enum class CompletionCondition : std::int32_t { Finished = 0, Timeout = 1, Reached = 2 };

inline const utility::TextTable<RequestDataType, 2> request_data_type_texts{
    {{RequestDataType::HDF5, "hdf5"}, {RequestDataType::MatrixMarket, "matrixmarket"}}};
inline const utility::TextTable<CompletionCondition, 3> completion_condition_texts{
    {{CompletionCondition::Finished, "finished"},
     {CompletionCondition::Timeout, "timeout"},
     {CompletionCondition::Reached, "reached"}}};

}  // namespace toshiba

template <>
struct Timing<ToshibaSqbm2Client> : toshiba::WaitTimeTiming<ToshibaSqbm2Client> {};

template <>
struct ClientResult<ToshibaSqbm2Client> : ClientResultBase<ToshibaSqbm2Client> {
  // The parameters that produced a solution.
  struct Parameters {
    std::int32_t algo = 0;
    double C = 0.0;
    double dt = 0.0;
    std::int32_t steps = 0;
  };
  struct OtherSolution : ClientSolution<double> {
    Parameters parameters;
  };

  std::string id;
  std::int32_t runs = 0;
  toshiba::CompletionCondition message = toshiba::CompletionCondition::Finished;
  double value = 0.0;  // the best objective value as reported, without the constant
  Parameters parameters;
  std::optional<std::vector<OtherSolution>> others;
};

class ToshibaSqbm2Client : public IClient<ToshibaSqbm2Client>, public toshiba::Connection {
 public:
  using Result = ClientResult<ToshibaSqbm2Client>;

  class Parameters : public toshiba::MachineParameters {
   public:
    Parameters() : MachineParameters("timeout must be >= 0") {}

    const std::optional<std::string>& algo() const { return algo_; }
    const std::optional<std::string>& algos() const { return algos_; }
    std::optional<std::int32_t> blocks() const { return blocks_; }
    // One of "15", "151", "154", "155", "20", "201", "204", "205".
    void set_algo(const std::string& value);
    void set_algos(const std::string& value) { algos_ = value; }
    void set_blocks(std::int32_t value) { blocks_ = value; }

    // One entry per set parameter, under its Python name.
    toshiba::Query ToQuery() const;

   private:
    std::optional<std::string> algo_, algos_;
    std::optional<std::int32_t> blocks_;
  };

  static constexpr std::uint64_t kNumBits = 100000;
  static constexpr std::size_t kRelayTokenLength = 39;
  static constexpr const char* kRelayUrlVariable = "TESSARY_SQBM_RELAY_URL";

  ToshibaSqbm2Client() : Connection(kRelayTokenLength, kRelayUrlVariable) {}

  toshiba::RequestDataType request_data_type() const { return request_data_type_; }
  void set_request_data_type(toshiba::RequestDataType type) { request_data_type_ = type; }

  Parameters parameters;

  std::string GetVersion() const;

  // Health check, request dump, POST "/solver/{kind}?{query}", response
  // dump, parse. A 400 whose body is exactly "no result" raises
  // ToshibaSqbm2ClientNoResultError. The rows of the further solutions
  // ("others"), most of a large answer, are read compactly (see BinaryRows).
  ParsedReply PostSolve(std::string body, const std::string& kind) const;

  // The answer as a result, every energy plus `constant`. Every solution row
  // must hold exactly `num_variables` values, each 0 or 1. The answer is let
  // go of before the further solutions are copied into the solution list.
  static Result MakeClientResult(ParsedReply answer, double constant,
                                 std::size_t num_variables);

  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)

  // A binary model with its constraint terms: a term whose test polynomial
  // (its logical polynomial when it has a condition, else its penalty) has a
  // term of degree two or more is folded into the objective as weight times
  // penalty; a constant-only one is dropped; the linear ones become bounded
  // rows, sent as an HDF5 "qplib" file whatever the request data type. A
  // missing penalty is computed into its constraint.
  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(Result, SolveImpl)
  LIBSORN_CLIENT_MATRIX_CONSTRAINT_FORMS(Result, SolveImpl)

 private:
  toshiba::RequestDataType request_data_type_ = toshiba::RequestDataType::HDF5;
};

namespace toshiba {

// The bounded rows of linear constraints: one CSR row of coefficients per
// constraint, its constant moved into the bounds; no condition means the
// polynomial is held at 0. A strict comparison needs integral coefficients
// and bound (x < v becomes x <= v - 1), otherwise std::invalid_argument
// names the constraint; shifted integer bounds never wrap (OverflowError).
struct ConstraintRows {
  CsrMatrix coeff;
  std::vector<float> lower, upper;
};
ConstraintRows MakeConstraintRows(const std::vector<Constraint<Binary, double>>& constraints);
ConstraintRows MakeConstraintRows(const std::vector<Constraint<Binary, std::int32_t>>& constraints);

}  // namespace toshiba

// The HDF5 problem file of a QUBO under "/qubo": a polynomial dense when its
// terms fill more than half the triangle, else CSR; a matrix always dense.
std::string ToHdf5(const Poly<Binary, double>& poly);
std::string ToHdf5(const Poly<Binary, std::int32_t>& poly);
std::string ToHdf5(const QuboMatrix<double>& matrix);
std::string ToHdf5(const QuboMatrix<std::int32_t>& matrix);

}  // namespace libsorn::client
