#pragma once
// Queries and small transforms of polynomials shared by the Python classes,
// the arrays and the constraints: tolerant comparison, degree, largest index,
// renumbering and evaluation with a default value.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/poly.hpp"

namespace libsorn {

template <class A, class B>
bool CoefficientsMatch(A a, B b) {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    return a == b;
  } else {
    return IsZeroCoef(static_cast<double>(a) - static_cast<double>(b));
  }
}

// Equal term sets; integer coefficients exactly, real ones within 1e-10.
template <class A, class B>
bool TermsMatch(const A& a, const B& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [m, c] : a) {
    auto it = b.terms().find(m);
    if (it == b.terms().end() || !CoefficientsMatch(c, it->second)) return false;
  }
  return true;
}

template <class P, class X>
bool EqualsNumber(const P& p, X x) {
  if (p.empty()) return IsZeroCoef(x);
  if (p.size() == 1 && p.begin()->first.empty()) return CoefficientsMatch(p.begin()->second, x);
  return false;
}

// A single term compares exactly, without tolerance.
template <class P>
bool EqualsTerm(const P& p, const typename P::Key& m, typename P::Coef c) {
  if (p.empty()) return IsZeroCoef(c);
  if (p.size() == 1) return p.begin()->first == m && p.begin()->second == c;
  return false;
}

template <class P>
bool IsNumber(const P& p) {
  return p.empty() || (p.size() == 1 && p.begin()->first.empty());
}

template <class P>
int Degree(const P& p) {
  int d = -1;
  for (const auto& [m, c] : p) d = std::max(d, static_cast<int>(m.size()));
  return d;
}

template <class P>
bool DegreeAtMost(const P& p, std::size_t n) {
  for (const auto& [m, c] : p) {
    if (m.size() > n) return false;
  }
  return true;
}

template <class P>
Index MaxIndex(const P& p) {
  Index r = 0;
  for (const auto& [m, c] : p) {
    if (!m.empty()) r = std::max(r, m[m.size() - 1]);
  }
  return r;
}

// A new polynomial (default letter) whose indices are mapped by `map_index`;
// terms that meet are merged by the merge rule.
template <class P, class F>
P RenumberVariables(const P& p, F&& map_index) {
  P r;
  std::vector<Index> indices;
  for (const auto& [m, c] : p) {
    indices.clear();
    for (const Index i : m) indices.push_back(map_index(i));
    r.AddTerm(typename P::Key(indices), c);
  }
  return r;
}

// The assignment of a list with a default for the variables it does not reach.
template <class P>
typename P::Coef EvaluateWithDefault(const P& p, const std::vector<std::int32_t>& values,
                                     std::int32_t fallback) {
  if (p.empty() || MaxIndex(p) < values.size()) return p.Evaluate(std::span<const std::int32_t>(values));
  IndexValueMap full;
  for (const auto& [m, c] : p) {
    for (const Index i : m) full.try_emplace(i, i < values.size() ? values[i] : fallback);
  }
  return p.Evaluate(full);
}

template <class P>
typename P::Coef EvaluateWithDefault(const P& p, const IndexValueMap& values, std::int32_t fallback) {
  IndexValueMap full(values);
  for (const auto& [m, c] : p) {
    for (const Index i : m) full.try_emplace(i, fallback);
  }
  return p.Evaluate(full);
}

}  // namespace libsorn
