// Process-wide state of the polynomial core, set up when the library loads.
#include "core/poly.hpp"

namespace libsorn {

char BinarySymbol = kDefaultBinarySymbol;
char IsingSymbol = kDefaultIsingSymbol;

namespace {

template <class P>
void Prepare() {
  (void)P::Zero();
  (void)P::One();
}

// Builds the constants at load, before any caller can observe a changed
// letter.
const bool kCoreConstantsReady = [] {
  Prepare<BinaryPoly>();
  Prepare<BinaryIntPoly>();
  Prepare<IsingPoly>();
  Prepare<IsingIntPoly>();
  return true;
}();

}  // namespace
}  // namespace libsorn
