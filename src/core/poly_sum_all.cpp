// PolySum::AddAll of every variant (see sum_run.hpp).
#include "core/poly_impl.hpp"
#include "core/sum_run.hpp"

namespace libsorn {

#define LIBSORN_POLY_SUM_ALL_INSTANTIATE(K, C) \
  template void PolySum<Poly<K, C>>::AddAll(std::span<const Poly<K, C>* const>);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_POLY_SUM_ALL_INSTANTIATE)
#undef LIBSORN_POLY_SUM_ALL_INSTANTIATE

}  // namespace libsorn
