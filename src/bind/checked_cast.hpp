#pragma once
// Conversions of Python values to fixed-width integers that name what they
// refuse. pybind11's own py::cast reports an int outside the target's range
// as "Unable to cast Python instance of type <class 'int'> to C++ type '?'";
// these raise OverflowError with the value and the range instead. Whatever
// else they refuse (a str, a float where an integer is wanted) keeps the
// binding layer's cast error, as before.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// pybind11's integer conversion with implicit conversions (an int, a bool,
// an object with __index__, another non-float number through int()). `what`
// names the value in the message: "<what> <value> is out of range (<min> to
// <max>)".
template <class T>
T CastInteger(pybind11::handle h, const char* what);

// The same under ExactInteger's rules (operand_casters.hpp): a whole number
// of any type but a plain float; a fractional one raises ValueError.
template <class T>
T CastWholeNumber(pybind11::handle h, const char* what);

// OverflowError: "integer coefficient <value> is out of range (-2147483648 to
// 2147483647)".
[[noreturn]] void ThrowCoefficientRange(const std::string& value);

// A list of variable indices: a sequence other than a str or bytes, every
// item converted by CastInteger<uint32_t>.
std::vector<std::uint32_t> CastIndexList(pybind11::handle h);

// The text of a value for a message: its str(), shortened (and made without
// descending far into nested containers, whose str() could recurse too
// deeply).
std::string ValueText(pybind11::handle h);
// The same with its repr(), where a str must show as one.
std::string ReprText(pybind11::handle h);

extern template std::int32_t CastInteger(pybind11::handle, const char*);
extern template std::uint32_t CastInteger(pybind11::handle, const char*);
extern template std::int64_t CastInteger(pybind11::handle, const char*);
extern template std::uint64_t CastInteger(pybind11::handle, const char*);
extern template std::int32_t CastWholeNumber(pybind11::handle, const char*);
extern template std::uint64_t CastWholeNumber(pybind11::handle, const char*);

}  // namespace libsorn::bind
