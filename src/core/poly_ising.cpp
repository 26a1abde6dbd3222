// Explicit instantiation of the Ising variants.
#include "core/poly_impl.hpp"

namespace libsorn {

// Compiles the Ising templates here for double and 32-bit integer coefficients, so that units
// seeing only an extern template declaration, as poly_sum.hpp gives for PolySum, can link against
// them.
template class TermStore<Ising, double>;
template class TermStore<Ising, std::int32_t>;
template class Poly<Ising, double>;
template class Poly<Ising, std::int32_t>;
template class PolySum<Poly<Ising, double>>;
template class PolySum<Poly<Ising, std::int32_t>>;

// Instantiating the classes above does not instantiate free function templates, so these need
// their own lines.
template Poly<Ising, std::int32_t> ToIntPoly(const Poly<Ising, double>&);
template Poly<Ising, double>& AddInterruptibly(Poly<Ising, double>&, const Poly<Ising, double>&);
template Poly<Ising, std::int32_t>& AddInterruptibly(Poly<Ising, std::int32_t>&, const Poly<Ising, std::int32_t>&);
template Poly<Ising, double> ToRealInterruptibly(const Poly<Ising, std::int32_t>&);
template Poly<Ising, double> ToDoublePoly(const Poly<Ising, std::int32_t>&, double);
// The coefficient type is spelled out because it occurs only in the return type, where it cannot
// be deduced.
template Poly<Binary, double> IsingMonomialToBinary<double>(const Ising&, bool);
template Poly<Binary, std::int32_t> IsingMonomialToBinary<std::int32_t>(const Ising&, bool);

}  // namespace libsorn
