/*
 * Instantiates the condition for both coefficient types its header declares extern.
 */
#include "core/condition.hpp"

namespace libsorn {

template struct Condition<double>;
template struct Condition<std::int32_t>;

}  // namespace libsorn
