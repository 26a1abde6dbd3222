// Explicit instantiation of the binary variants.
#include "core/poly_impl.hpp"

namespace libsorn {

// Emits the binary-keyed stores, polynomials and sums for double and int32 coefficients, and turns
// a single binary monomial into an Ising polynomial.
template class TermStore<Binary, double>;
template class TermStore<Binary, std::int32_t>;
template class Poly<Binary, double>;
template class Poly<Binary, std::int32_t>;
template class PolySum<Poly<Binary, double>>;
template class PolySum<Poly<Binary, std::int32_t>>;

// Free function templates are not members, so the class instantiations above do not emit them.
template Poly<Binary, std::int32_t> ToIntPoly(const Poly<Binary, double>&);
template Poly<Binary, double>& AddInterruptibly(Poly<Binary, double>&, const Poly<Binary, double>&);
template Poly<Binary, std::int32_t>& AddInterruptibly(Poly<Binary, std::int32_t>&, const Poly<Binary, std::int32_t>&);
template Poly<Binary, double> ToRealInterruptibly(const Poly<Binary, std::int32_t>&);
template Poly<Binary, double> ToDoublePoly(const Poly<Binary, std::int32_t>&, double);

Poly<Ising, double> BinaryMonomialToIsing(const Binary& m, bool ascending) {
  // Degree d expands to 2^d terms of magnitude 2^-d: two variables give four terms of 1/4, and
  // descending order negates the two single-spin ones. If 2^-d counts as zero, the result is
  // empty.
  return Poly<Binary, double>{{m, 1.0}}.ToIsing(ascending);
}

}  // namespace libsorn
