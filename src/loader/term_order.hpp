#pragma once
// The order in which the model-file writers put the terms of a polynomial,
// independent of the order of its hash map. Both writers sort pointers to the
// polynomial's own entries; the polynomial is not touched.

#include <vector>

#include "core/poly.hpp"

namespace libsorn::loader {

using TermEntry = BinaryPoly::TermMap::value_type;

// a before b for two terms of equal degree: index lists compared position by
// position. Equal lists (two entries with one monomial, or two constants)
// raise std::logic_error "Duplicated key found in Expression".
bool TermKeyLess(const TermEntry& a, const TermEntry& b);

// a before b for any two terms of one polynomial: degree one, then degree two
// (and higher), each by TermKeyLess, the constant last.
bool LpTermLess(const TermEntry& a, const TermEntry& b);

// Sorts pointers to terms by LpTermLess.
void SortLpTerms(std::vector<const TermEntry*>::iterator first,
                 std::vector<const TermEntry*>::iterator last);

}  // namespace libsorn::loader
