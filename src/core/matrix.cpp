#include "core/matrix.hpp"

#include "core/matrix_rows.hpp"
#include "core/quadratizer.hpp"

namespace libsorn {

template <class K, class C>
std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>& poly, std::size_t n,
                                                     TriangularMatrix<K, C> m) {
  // Read through a copy (one shared table): the checks for Ctrl-C run Python
  // signal handlers, which may change the polynomial given (a model's
  // logical polynomial, say). The matrix is the call's own.
  const Poly<K, C> walk(poly);
  InterruptPoll poll;
  // Checked before anything is added, so a refused polynomial leaves no
  // partial sums behind.
  for (const auto& [key, c] : walk) {
    poll();
    if (key.size() > 2) throw std::invalid_argument(kNotQuadraticMessage);
    for (const Index i : key) {
      if (i >= n) throw std::out_of_range(kMatrixBadIndexMessage);
    }
  }
  m.Resize(n);
  C constant{};
  for (const auto& [key, c] : walk) {
    poll();
    C& cell = key.size() == 0 ? constant
              : key.size() == 1 ? m(key[0], key[0])
                                : m(key[0], key[1]);
    cell = detail::CheckedAdd(cell, c);
  }
  return {std::move(m), constant};
}

template <class K, class C>
Poly<K, C> ToPoly(const TriangularMatrix<K, C>& m) {
  Poly<K, C> p;
  const std::size_t n = m.size();
  const C* cell = m.cells().data();
  RowPoll rows(m);
  for (std::size_t i = 0; i < n; ++i) {
    rows(i);  // the cells are still the ones `cell` points into
    for (std::size_t j = i; j < n; ++j, ++cell) {
      if (IsZeroCoef(*cell)) continue;
      const Index row = static_cast<Index>(i);
      if (i == j) {
        p.AddTerm(detail::Key1<K>(row), *cell);
      } else {
        p.AddTerm(detail::Key2<K>(row, static_cast<Index>(j)), *cell);
      }
    }
  }
  return p;
}

#define LIBSORN_INSTANTIATE(K, C)                                                              \
  template class TriangularMatrix<K, C>;                                                       \
  template std::pair<TriangularMatrix<K, C>, C> ConvertToMatrix(const Poly<K, C>&, std::size_t, \
                                                                TriangularMatrix<K, C>);       \
  template Poly<K, C> ToPoly(const TriangularMatrix<K, C>&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_INSTANTIATE)
#undef LIBSORN_INSTANTIATE

}  // namespace libsorn
