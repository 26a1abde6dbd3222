#pragma once
// The interpreter check made before the module is created. Kept free of
// Python headers so that it can be tested on its own.

#include <string_view>

namespace libsorn::bind {

// True when `running` (the interpreter's full version text, build
// information included) belongs to the `compiled` "major.minor" series:
// it starts with `compiled` and the next character, if any, is not a digit
// (so "3.1" does not accept "3.10.4", nor "3.11" accept "3.110").
constexpr bool PythonVersionAccepted(std::string_view compiled, std::string_view running) {
  if (running.substr(0, compiled.size()) != compiled) return false;
  if (running.size() == compiled.size()) return true;
  const char next = running[compiled.size()];
  return next < '0' || next > '9';
}

}  // namespace libsorn::bind
