#pragma once
// Dict parameters with integer keys (variable indices, solutions).
//
// pybind11's map caster walks a dict with borrowed handles and converts the
// key before the value; an integer key's conversion runs its __index__,
// which may change the dict and free the value still to be read. From the
// first item whose key or value could run Python code on, a dict is read
// through a list of its own (steady_map_caster, which the integer
// parameters of operand_casters.hpp use too), so the code of a key or value
// can change the caller's dict and nothing else.
// Every binding unit sees these specialisations first (the precompiled
// header of src/bind holds this file), as a specialisation must be seen by
// every unit that converts the type.

#include <cstdint>
#include <unordered_map>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/operand_casters.hpp"

namespace pybind11::detail {

template <>
struct type_caster<std::unordered_map<std::uint32_t, std::int32_t>>
    : steady_map_caster<std::unordered_map<std::uint32_t, std::int32_t>> {};
template <>
struct type_caster<std::unordered_map<std::uint64_t, std::int32_t>>
    : steady_map_caster<std::unordered_map<std::uint64_t, std::int32_t>> {};
template <>
struct type_caster<std::unordered_map<std::uint32_t, std::uint32_t>>
    : steady_map_caster<std::unordered_map<std::uint32_t, std::uint32_t>> {};
template <>
struct type_caster<std::unordered_map<std::uint32_t, libsorn::bind::Int32Arg>>
    : steady_map_caster<std::unordered_map<std::uint32_t, libsorn::bind::Int32Arg>> {};

}  // namespace pybind11::detail
