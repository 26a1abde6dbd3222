// Constraint rows of a QPLIB file -> constraint terms, through the builders of
// core/encoding.hpp.

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/memory_limit.hpp"
#include "core/stream_text.hpp"
#include "loader/model_files.hpp"

namespace libsorn::loader::qplib {

namespace {

// A row bounded on neither side: always satisfied, no penalty.
Constraint<Binary, double> Unbounded(const BinaryPoly& p, const std::string& label) {
  // The penalty function ignores its arguments and returns the empty polynomial, so the row adds
  // nothing to the objective, while p itself stays in the constraint.
  Constraint<Binary, double> c(
      p, [](const BinaryPoly&, Quadratizer&) { return BinaryPoly(); }, label);
  c.str_func = [](const BinaryPoly& poly) {
    return StreamText([&](std::ostream& os) { os << "-infinity <= " << poly << " <= infinity"; });
  };
  // Holds at every value of the polynomial, in agreement with the zero penalty.
  c.eval_func = [](double) { return true; };
  return c;
}

}  // namespace

std::vector<ConstraintTerm<Binary, double, double>> MakeConstraints(
    const std::vector<BinaryPoly>& polys, double infinity, const std::vector<double>& lower,
    const std::vector<double>& upper, const std::vector<std::string>& names, std::uint64_t count,
    InequalityFormulation formulation) {
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  terms.reserve(count);
  // Each inequality checks its slack against the memory: one reading serves
  // every row.
  MemoryLimitScope memory;
  // The same index i reads all five lists without a bounds check, so `count` must not exceed the
  // length of the shortest.
  for (std::uint64_t i = 0; i < count; ++i) {
    const double lo = lower[i];
    const double hi = upper[i];
    const BinaryPoly& p = polys[i];
    const std::string& name = names[i];
    // A lower bound at plus infinity or an upper one at minus infinity could never be met; one
    // such row ends the whole call with an exception.
    if (lo >= infinity || hi <= -infinity) {
      throw std::runtime_error("Cannot set constraint bound to infinity on constraint " +
                               std::to_string(i + 1));
    }
    // Names the row in a penalty refusal: by its own name, or by its position from 1, as in
    // "constraint 3".
    const std::string row = "constraint " + (name.empty() ? std::to_string(i + 1) : name);
    // BuildRow calls the lambda at once, so capturing the loop's locals by reference is sound.
    terms.emplace_back(BuildRow(row,
                                [&] {
                                  // This test must precede the one-sided ones, which each look at
                                  // a single bound. With infinity 1e20, bounds -1e20 and 1e20 stop
                                  // here, while -1e20 and 4 go on to become p <= 4.
                                  if (lo <= -infinity && hi >= infinity) return Unbounded(p, name);
                                  if (lo <= -infinity) {
                                    return constraint::LessEqualSelect<Binary, double>(
                                        p, hi, name, formulation, 0.5);
                                  }
                                  if (hi >= infinity) {
                                    return constraint::GreaterEqualSelect<Binary, double>(
                                        p, lo, name, formulation, 0.5);
                                  }
                                  // Bounds closer than the tolerance become an equality with the
                                  // lower one, so 3 and 3 give p = 3 instead of a range.
                                  if (std::fabs(lo - hi) < kZeroTolerance) {
                                    return constraint::EqualToRow(p, lo, name);
                                  }
                                  return constraint::ClampRow(p, lo, hi, name,
                                                              constraint::SlackEncoding::kAuto);
                                }),
                       1.0);
  }
  return terms;
}

}  // namespace libsorn::loader::qplib
