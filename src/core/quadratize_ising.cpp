// Reduction of Ising polynomials to degree two.
//
// A term c s_1..s_n (n >= 3) becomes, with C = |c| and S = s_1 + ... + s_n,
//   C (K + lin * S + sum_{i<j} s_i s_j + sum_k 2 (b_k - S) a_k)
// over m ancillary spins a_k whose minimum over the a_k is the term: the a_k
// form a threshold code of the number of -1 spins. Form A (the term is
// negative when all spins are -1: n odd and c > 0, or n even and c < 0) uses
// b_k = 4k + 2 - n and m = floor(n/2); form B uses b_k = 4k + 4 - n and
// m = floor((n-1)/2).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/scratch.hpp"
#include "core/interrupt.hpp"
#include "core/quadratizer.hpp"

namespace libsorn {
namespace {

using detail::FactorTimes;
using detail::Key1;
using detail::Key2;

template <class C>
using IPoly = Poly<Ising, C>;

constexpr std::int64_t Ancillary(std::int64_t n, bool form_a) {
  return form_a ? n / 2 : (n - 1) / 2;
}
// Constant factor K_A(n) / K_B(n).
constexpr std::int64_t ConstantFactor(std::int64_t n, bool form_a) {
  if (n % 2 == 1) return n * (n - 1) / 2;
  return form_a ? n * (n + 1) / 2 - 1 : (n - 1) * (n - 2) / 2;
}
// Factor of each s_i: +1 (form A) / -1 (form B) for odd n, none for even n.
constexpr std::int64_t SpinFactor(std::int64_t n, bool form_a) {
  if (n % 2 == 0) return 0;
  return form_a ? 1 : -1;
}
// Factor of a_k: 2 (b_k - 0); b_k as above.
constexpr std::int64_t AncillaryFactor(std::int64_t n, bool form_a, std::int64_t k) {
  return 2 * (4 * k + (form_a ? 2 : 4) - n);
}

template <class C>
C Magnitude(C c) {
  if constexpr (std::is_floating_point_v<C>) {
    return c < 0 ? -c : c;
  } else {
    if (c == std::numeric_limits<C>::min()) ThrowCoefficientOverflow();
    return c < 0 ? -c : c;
  }
}

template <class C>
bool IsFormA(std::size_t n, C c) {
  return n % 2 == 1 ? c > 0 : c < 0;
}

using IndexScratch = ScratchLease<std::vector<Index>>;
template <class C>
const std::vector<Index>& LoadScratch(const IndexScratch& scratch, const Ising& key, std::size_t extra,
                                      Quadratizer& q) {
  std::vector<Index>& s = *scratch;
  const std::size_t n = key.size();
  s.resize(n + extra);
  std::copy(key.begin(), key.end(), s.begin());
  for (std::size_t t = 0; t < extra; ++t) s[n + t] = q.NewIndex();
  return s;
}

template <std::size_t N>
constexpr auto kSpinPairs = [] {
  std::array<std::pair<std::size_t, std::size_t>, N * (N - 1) / 2> a{};
  std::size_t p = 0;
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j) a[p++] = {i, j};
  return a;
}();

// Degree N, one form, every factor a compile-time constant. Order: constant,
// linear a_k, linear s_i, (a_k, s_l) with k outer, (s_i, s_j) lexicographic.
template <class C, std::size_t N, bool kFormA>
void IsingFixed(const Ising& key, C cc, IPoly<C>& r, Quadratizer& q) {
  constexpr std::int64_t n = N;
  constexpr std::size_t m = static_cast<std::size_t>(Ancillary(n, kFormA));
  constexpr std::int64_t spin = SpinFactor(n, kFormA);
  const C c = Magnitude(cc);
  const IndexScratch scratch;
  const std::vector<Index>& s = LoadScratch<C>(scratch, key, m, q);
  r.AddTerm(Ising{}, FactorTimes<C>(ConstantFactor(n, kFormA), c));
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    const auto linear = [&]<std::size_t k>(std::integral_constant<std::size_t, k>) {
      constexpr std::int64_t factor = AncillaryFactor(n, kFormA, k);
      if constexpr (factor != 0) r.AddTerm(Key1<Ising>(s[N + k]), FactorTimes<C>(factor, c));
    };
    (linear(std::integral_constant<std::size_t, K>{}), ...);
  }(std::make_index_sequence<m>{});
  if constexpr (spin != 0) {
    const C lin = FactorTimes<C>(spin, c);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (r.AddTerm(Key1<Ising>(s[I]), lin), ...);
    }(std::make_index_sequence<N>{});
  }
  const C cross = FactorTimes<C>(-2, c);
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    (r.AddTerm(Key2<Ising>(s[N + J / N], s[J % N]), cross), ...);
  }(std::make_index_sequence<m * N>{});
  [&]<std::size_t... P>(std::index_sequence<P...>) {
    (r.AddTerm(Key2<Ising>(s[kSpinPairs<N>[P].first], s[kSpinPairs<N>[P].second]), c), ...);
  }(std::make_index_sequence<N * (N - 1) / 2>{});
}

template <class C>
using TermBody = void (*)(const Ising&, C, IPoly<C>&, Quadratizer&);

template <class C, bool kFormA>
constexpr TermBody<C> kBodies[7] = {nullptr,
                                    nullptr,
                                    nullptr,
                                    &IsingFixed<C, 3, kFormA>,
                                    &IsingFixed<C, 4, kFormA>,
                                    &IsingFixed<C, 5, kFormA>,
                                    &IsingFixed<C, 6, kFormA>};

}  // namespace

// Order: constant; per i the linear s_i then (s_i, s_j), j > i; per k the
// linear a_k then (s_l, a_k).
template <class C>
void detail::QuadratizeIsingTermGeneral(const Ising& key, C cc, IPoly<C>& r, Quadratizer& q) {
  const std::size_t n = key.size();
  const auto nn = static_cast<std::int64_t>(n);
  const bool form_a = IsFormA(n, cc);
  const auto m = static_cast<std::size_t>(Ancillary(nn, form_a));
  const C c = Magnitude(cc);
  const IndexScratch scratch;
  const std::vector<Index>& s = LoadScratch<C>(scratch, key, m, q);
  r.AddTerm(Ising{}, FactorTimes<C>(ConstantFactor(nn, form_a), c));
  const std::int64_t spin = SpinFactor(nn, form_a);
  const C lin = spin != 0 ? FactorTimes<C>(spin, c) : C{};
  InterruptPoll poll;  // a term of high degree makes about n^2 / 2 terms
  for (std::size_t i = 0; i < n; ++i) {
    if (spin != 0) r.AddTerm(Key1<Ising>(s[i]), lin);
    for (std::size_t j = i + 1; j < n; ++j) {
      poll();
      r.AddTerm(Key2<Ising>(s[i], s[j]), c);
    }
  }
  const C cross = FactorTimes<C>(-2, c);
  for (std::size_t k = 0; k < m; ++k) {
    const Index a = s[n + k];
    const std::int64_t factor = AncillaryFactor(nn, form_a, static_cast<std::int64_t>(k));
    if (factor != 0) r.AddTerm(Key1<Ising>(a), FactorTimes<C>(factor, c));
    for (std::size_t l = 0; l < n; ++l) {
      poll();
      r.AddTerm(Key2<Ising>(s[l], a), cross);
    }
  }
}

template <class C>
void QuadratizeIsingTerm(const Ising& key, C c, IPoly<C>& result, Quadratizer& q) {
  const std::size_t n = key.size();
  if (n <= 2) {
    result.AddTerm(key, c);
  } else if (n < 7) {
    if (IsFormA(n, c)) {
      kBodies<C, true>[n](key, c, result, q);
    } else {
      kBodies<C, false>[n](key, c, result, q);
    }
  } else {
    detail::QuadratizeIsingTermGeneral(key, c, result, q);
  }
}

template <class C>
IPoly<C> QuadratizeIsing(const IPoly<C>& poly, Quadratizer& q) {
  IPoly<C> result;
  InterruptPoll poll;
  for (const auto& [key, c] : poly) {
    poll();
    QuadratizeIsingTerm(key, c, result, q);
  }
  return result;
}

#define LIBSORN_INSTANTIATE(C)                                                  \
  template IPoly<C> QuadratizeIsing(const IPoly<C>&, Quadratizer&);             \
  template void QuadratizeIsingTerm(const Ising&, C, IPoly<C>&, Quadratizer&); \
  template void detail::QuadratizeIsingTermGeneral(const Ising&, C, IPoly<C>&, Quadratizer&);
LIBSORN_INSTANTIATE(double)
LIBSORN_INSTANTIATE(std::int32_t)
#undef LIBSORN_INSTANTIATE

}  // namespace libsorn
