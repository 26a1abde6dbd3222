#pragma once
// Binary quadratic models as LP and QPLIB files.
//
//   lpparser::ReadLpFile / ParseLpText   LP file (or text) -> model + names
//   SaveLp                               model -> LP file (logical variables)
//   qplib::LoadModel / SaveModel         the same for QPLIB files
//   LoadLp, LoadQplib, SaveQplib         the entries of the Python functions
//
// The readers build every constraint with the builders of core/encoding.hpp,
// choosing the encoding of one-sided inequalities by the InequalityFormulation
// (any value outside 0..7 means Default). All failures are exceptions; a
// failed load returns nothing and a failed save reports it.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/memory_limit.hpp"
#include "core/quadratic_model.hpp"

namespace libsorn::loader {

// Variable name of the file -> variable index of the model.
using LpNameMap = std::unordered_map<std::string, unsigned int>;
using LoadedModel = std::pair<BinaryQuadraticModel, LpNameMap>;

// The constraint `build` returns; where its penalty could not hold it, the
// refusal names the row it came from ("row c1: ...").
template <class F>
auto BuildRow(const std::string& row, F&& build) -> decltype(build()) {
  try {
    return build();
  } catch (const constraint::PenaltyRefusal& e) {
    throw constraint::PenaltyRefusal(row + ": " + e.what());
  }
}

// One row of a model file: `poly` `kind` `rhs`, kind eq, le or ge, rhs the
// bound less the constant of poly, which the row leaves out.
struct FileRow {
  const BinaryPoly* poly;
  ConditionKind kind;
  double rhs;
  std::string name;  // may be empty
};

// What the writers write in place of a row that would not read back:
// 2 x_0 = 1, which no assignment meets either. It reads back as a
// constraint that holds nowhere, with the penalty (2 x_0 - 1)^2 = 1 at every
// assignment, so it moves no point against another.
inline constexpr double kStandInCoefficient = 2.0;
inline constexpr double kStandInBound = 1.0;
const BinaryPoly& StandInRow();

// The rows both writers write for the constraints of a model, each one that
// the readers take back (under the default formulation). Read back, the rows
// of a constraint hold exactly where it holds:
//   - a range whose two bounds lie inside the value range of its polynomial
//     (of degree two or less): the rows p >= lower and p <= upper, named by
//     its label with "_ge" and "_le" after it, or by <label>_<k> where
//     another row has one of those names (an unlabelled one by
//     "clamp<position>", with "_" after "clamp" while a name is another
//     row's; FileRows::RangeName has the rule);
//   - a constraint with a condition (and a polynomial of degree two or
//     less): its polynomial and condition, a strict one as the non-strict
//     row that holds at the same values (constraint::NonStrictBound);
//   - a constraint above degree two: its penalty = 0, where the penalty,
//     minimised over the ancillary variables, is 0 exactly where the
//     constraint holds; a penalty(p) with a condition le, lt, or eq with p
//     never below the bound, as its penalty with that condition; any other
//     is refused (std::invalid_argument naming the row);
//   - any other (a polynomial of degree two or less that is its own
//     penalty): its penalty = 0.
// A row whose bound lies beyond the reach of its left side, or is NaN, meets
// no assignment, and neither does its constraint: it is written as the
// stand-in. A row that the readers refuse otherwise (steps too fine for a
// penalty) is refused (constraint::PenaltyRefusal, naming it "row <name>", or
// "row <position>" when it has none).
class FileRows {
 public:
  explicit FileRows(const std::vector<ConstraintTerm<Binary, double, double>>& terms);
  ~FileRows();
  // Appends the rows of the position-th constraint (from 1), whose penalty is
  // computed: c is that constraint or a copy of it. The rows point into c.
  void Append(const Constraint<Binary, double>& c, std::size_t position,
              std::vector<FileRow>& rows);

 private:
  class NameTable;
  static bool Split(const Constraint<Binary, double>& c);
  std::string RangeName(const Constraint<Binary, double>& c, std::size_t position);
  std::string UnlabelledBase(std::size_t position) const;
  std::string LabelledBase(const std::string& label);
  void ReadNames();
  // The condition of the row of a penalty with a condition above degree two,
  // or the refusal of one that no row holds.
  static std::pair<ConditionKind, double> PenaltyRow(const Constraint<Binary, double>& c,
                                                     std::size_t position);
  // Each row is built again to see that it reads back, and the build of an
  // inequality checks its slack against the memory: one reading serves the
  // writer's call.
  MemoryLimitScope memory_;
  const std::vector<ConstraintTerm<Binary, double, double>>& terms_;
  // Whether the labels are read, and whether every range's names are its own.
  enum class NamesState : std::uint8_t { kUnread, kOwn, kTable };
  NamesState names_state_ = NamesState::kUnread;
  std::unique_ptr<NameTable> names_;  // where names may clash
  std::deque<std::string> made_;      // the names made that are no label (stay in place)
};

namespace lpparser {

// Reads the file as it parses it. A parse error is written to standard error
// (the error, the offending line, a caret under its column) and rethrown as
// tao::pegtl::parse_error ("<path>:<line>:<column>: parse error").
LoadedModel ReadLpFile(const std::string& path, InequalityFormulation formulation,
                       std::int32_t quadratization_method);
// The same for text in memory; `source` names it in positions.
LoadedModel ParseLpText(std::string_view text, const std::string& source,
                        InequalityFormulation formulation, std::int32_t quadratization_method);

}  // namespace lpparser

// Writes the model's logical polynomial and constraints (the model is a copy,
// the caller's is never changed). Refuses before touching the file a label the
// LP format cannot hold (std::invalid_argument) or a non-finite number.
void SaveLp(BinaryQuadraticModel model, const std::string& path);

namespace qplib {

LoadedModel LoadModel(const std::string& path, InequalityFormulation formulation,
                      std::int32_t quadratization_method);

// Objective and rows must have degree at most two.
void SaveModel(const BinaryPoly& objective,
               const std::vector<ConstraintTerm<Binary, double, double>>& terms,
               const std::string& path);

// One constraint term (weight 1) per row: unbounded, bounded on one side,
// equality or range, decided against `infinity`. Each list holds at least
// `count` entries.
std::vector<ConstraintTerm<Binary, double, double>> MakeConstraints(
    const std::vector<BinaryPoly>& polys, double infinity, const std::vector<double>& lower,
    const std::vector<double>& upper, const std::vector<std::string>& names, std::uint64_t count,
    InequalityFormulation formulation);

}  // namespace qplib

LoadedModel LoadLp(const std::string& path, InequalityFormulation formulation,
                   std::int32_t quadratization_method);
LoadedModel LoadQplib(const std::string& path, InequalityFormulation formulation,
                      std::int32_t quadratization_method);
// Builds the model's logical polynomial (kept in the model) and writes it.
// The writer checks for Ctrl-C and reads the model in place: the caller
// keeps it from changing meanwhile.
void SaveQplib(BinaryQuadraticModel& model, const std::string& path);

}  // namespace libsorn::loader
