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
#include <string>
#include <unordered_set>
#include <utility>

#include "core/monomial.hpp"

#include <sys/resource.h>
#include <unistd.h>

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

// The memory a process can hope to use: the physical memory, or the
// address space limit when that is lower.
inline double MemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  double bytes = pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size)
                                            : std::numeric_limits<double>::infinity();
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bytes = std::min(bytes, static_cast<double>(limit.rlim_cur));
  }
  return bytes;
}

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

}  // namespace libsorn
