#pragma once
// Refusing results that cannot fit in memory before building them. A set
// function over n variables can ask for 2^n terms; rather than letting such
// a table grow until the system kills the process, its size is estimated
// first and a result beyond this machine's memory (or the process's address
// space limit) raises TermBudgetError, a std::bad_alloc (MemoryError in
// Python) with a message saying why.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/interrupt.hpp"
#include "core/memory_limit.hpp"
#include "core/monomial.hpp"

namespace libsorn {

class TermBudgetError : public std::bad_alloc {
 public:
  explicit TermBudgetError(double terms) {
    char count[32];
    std::snprintf(count, sizeof count, "%.3g", terms);
    message_ = std::string("the result would hold about ") + count +
               " terms, more than fit in memory";
  }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Whether `terms` terms of polynomial type P, of about `degree` variables
// each, fit in MemoryBytes(). The estimate is low: the table's slots and the
// keys' own storage, nothing else.
template <class P>
bool TermsFit(double terms, double degree) {
  using K = typename P::Key;
  double bytes = sizeof(std::pair<const K, typename P::Coef>) * 8.0 / 7.0;
  if (degree > K::kInlineCapacity) bytes += degree * sizeof(Index);
  return terms * bytes <= MemoryBytes();
}

// Throws TermBudgetError when the terms do not fit.
template <class P>
void CheckTermBudget(double terms, double degree) {
  if (!TermsFit<P>(terms, degree)) throw TermBudgetError(terms);
}

// a OR b and a XOR b are a + (1 - a) b and a + (1 - 2a) b: up to
// (|a| + 1) |b| + |a| terms, and never more than the 2^v monomials of their
// v variables; operands over distinct variables reach that. Refused before
// building when it cannot fit.
template <class P>
void CheckSetResultBudget(const P& a, const P& b) {
  const double na = static_cast<double>(a.size()), nb = static_cast<double>(b.size());
  const double bound = (na + 1) * nb + na;
  if (TermsFit<P>(bound, 0)) return;  // the usual case: no need to count variables
  std::unordered_set<Index> variables;
  for (const P* p : {&a, &b}) {
    for (const auto& [m, c] : *p) variables.insert(m.begin(), m.end());
  }
  CheckTermBudget<P>(std::min(bound, std::exp2(static_cast<double>(variables.size()))), 0);
}

// The OR or XOR of operands p1, ..., pn folded one by one (union and
// symmetric_difference over an array or a list): each monomial of the
// result is the union of at most one monomial of every operand, so there
// are no more than prod(|p_i| + 1) of them, nor 2^m for the m distinct
// monomials of the operands, nor 2^v for their v variables; and none has
// more variables than v or than the operands' largest degrees added up.
// Refused before the first step when that cannot fit: the check of each
// step looks at that step alone, and the fold would grow until memory runs
// out before a step is refused.
template <class P>
void CheckSetFoldBudget(std::span<const P* const> operands) {
  // Each pass checks for Ctrl-C. The operands may be elements of an array
  // that the Python code run by a check writes: each is read after the check
  // before it, and through a copy where the walk over it checks (see Steady).
  InterruptPoll between;
  const auto for_each_key = [&between](const P* given, auto&& f) {
    between(given->size() + 1);
    std::optional<P> keep;
    const P& p = Steady(*given, keep, given->size());
    InterruptPoll within;
    for (const auto& [m, c] : p) {
      within();
      f(m);
    }
  };
  double bound = 1, degrees = 0;
  std::unordered_set<Index> variables;
  for (const P* p : operands) {
    bound *= static_cast<double>(p->size()) + 1;
    std::size_t degree = 0;
    for_each_key(p, [&](const auto& m) {
      variables.insert(m.begin(), m.end());
      degree = std::max(degree, m.size());
    });
    degrees += static_cast<double>(degree);
  }
  const double v = static_cast<double>(variables.size());
  bound = std::min(bound, std::exp2(v));
  const double degree = std::min(v, degrees) / 2;  // on average
  if (TermsFit<P>(bound, degree)) return;
  std::unordered_set<typename P::Key> monomials;
  for (const P* p : operands) for_each_key(p, [&](const auto& m) { monomials.insert(m); });
  CheckTermBudget<P>(std::min(bound, std::exp2(static_cast<double>(monomials.size()))), degree);
}

}  // namespace libsorn
