// PolySum::AddAll of every variant (see sum_run.hpp).
#include "core/poly_impl.hpp"
#include "core/sum_run.hpp"

namespace libsorn {

template void PolySum<Poly<Binary, double>>::AddAll(std::span<const Poly<Binary, double>* const>);
template void PolySum<Poly<Binary, std::int32_t>>::AddAll(std::span<const Poly<Binary, std::int32_t>* const>);
template void PolySum<Poly<Ising, double>>::AddAll(std::span<const Poly<Ising, double>* const>);
template void PolySum<Poly<Ising, std::int32_t>>::AddAll(std::span<const Poly<Ising, std::int32_t>* const>);

}  // namespace libsorn
