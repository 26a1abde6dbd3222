#pragma once
// The memory a process can hope to use, which the checks that refuse results
// too large to build compare against (core/term_budget.hpp).

#include <algorithm>
#include <limits>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace libsorn {

// The memory a process can hope to use: the physical memory, or the
// address space limit when that is lower. Two system calls.
inline double ReadMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  double bytes = pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size)
                                            : std::numeric_limits<double>::infinity();
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bytes = std::min(bytes, static_cast<double>(limit.rlim_cur));
  }
  return bytes;
}

// While one is open on a thread, MemoryBytes() there reads the memory once,
// when first asked, and answers that reading for the rest of the scope: a
// call that builds a constraint for each of many rows checks each against
// one reading, not two system calls a row. Scopes nest; a thread without
// one reads the memory on every call.
class MemoryLimitScope {
 public:
  MemoryLimitScope() : outer_(current_) { current_ = this; }
  ~MemoryLimitScope() { current_ = outer_; }
  MemoryLimitScope(const MemoryLimitScope&) = delete;
  MemoryLimitScope& operator=(const MemoryLimitScope&) = delete;

  static double MemoryBytes() {
    MemoryLimitScope* scope = current_;
    if (!scope) return ReadMemoryBytes();
    if (!scope->bytes_) scope->bytes_ = ReadMemoryBytes();
    return *scope->bytes_;
  }

 private:
  static constinit inline thread_local MemoryLimitScope* current_ = nullptr;
  MemoryLimitScope* outer_;
  std::optional<double> bytes_;
};

inline double MemoryBytes() { return MemoryLimitScope::MemoryBytes(); }

}  // namespace libsorn
