// The thread that frees large tables apart (see Release in large_tables.hpp).

#include "core/large_tables.hpp"

#include <thread>

namespace libsorn::detail {

void FreeApart(void (*free_held)(void*) noexcept, void* held) noexcept {
  try {
    std::thread([free_held, held] { free_held(held); }).detach();
  } catch (...) {
    free_held(held);
  }
}

}  // namespace libsorn::detail
