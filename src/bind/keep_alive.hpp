#pragma once
// A call policy that keeps `self` alive as long as the object a method
// returns (an iterator over the solutions a result holds).
//
// pybind11's own keep_alive<0, 1> runs its post-call step also when the
// arguments did not match and nothing was called: the return value is then
// the "try the next overload" marker, which it dereferences, so
// `Result.__iter__(object())` ended the process instead of raising
// TypeError. This policy acts only after a real call.

#include <pybind11/pybind11.h>

namespace libsorn::bind {

struct KeepSelfAlive {};

}  // namespace libsorn::bind

namespace pybind11::detail {

template <>
struct process_attribute<libsorn::bind::KeepSelfAlive>
    : process_attribute_default<libsorn::bind::KeepSelfAlive> {
  static void postcall(function_call& call, handle ret) {
    if (ret.ptr() == nullptr || ret.ptr() == PYBIND11_TRY_NEXT_OVERLOAD) return;
    keep_alive_impl(0, 1, call, ret);
  }
};

}  // namespace pybind11::detail
