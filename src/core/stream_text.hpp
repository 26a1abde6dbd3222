#pragma once
// Texts built in a string stream. A default stream that fails to grow keeps
// the std::bad_alloc to itself: it sets its bad bit and drops every later
// write, so that the text comes back cut short with no error. Every text the
// user, a file or a service sees is built here instead, where the failure
// raises std::bad_alloc (MemoryError in Python) and the writing stops.

#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace libsorn {

// The text that write(os) puts into a fresh stream (default format).
template <class Write>
std::string StreamText(Write&& write) {
  std::ostringstream os;
  os.exceptions(std::ios::badbit);
  try {
    std::forward<Write>(write)(static_cast<std::ostream&>(os));
  } catch (const std::ios_base::failure&) {
    // libstdc++ rethrows the allocator's std::bad_alloc itself; a library
    // that reports the bad bit as a failure instead means the same here.
    throw std::bad_alloc();
  }
  return std::move(os).str();
}

}  // namespace libsorn
