#pragma once
// Ctrl-C between the rows of a matrix that Python code can reach (one handed
// in by the caller, or a model's own, which `input_matrix` hands out).
//
// The check may run a Python signal handler, and the handler may resize the
// matrix or give it new cells (`resize`, an in-place operator): the cells a
// loop was reading are then freed. A loop that reads a matrix row by row
// calls the RowPoll before each row and keeps no pointer into the cells
// across it; the RowPoll refuses to go on once the matrix no longer has the
// cells it started with.

#include <cstddef>
#include <stdexcept>

#include "core/interrupt.hpp"

namespace libsorn {

inline constexpr const char* kMatrixChangedMessage = "the matrix was changed while it was read";

template <class M>
class RowPoll {
 public:
  explicit RowPoll(const M& m) : m_(m), n_(m.size()), cells_(m.cells().data()) {}

  // Before row i: checks for Ctrl-C (counted by the cells of the row), then
  // refuses (std::runtime_error) a matrix whose cells are no longer the
  // ones the loop started on.
  void operator()(std::size_t i) {
    poll_(n_ - i);
    if (m_.size() != n_ || m_.cells().data() != cells_) throw std::runtime_error(kMatrixChangedMessage);
  }

 private:
  const M& m_;
  std::size_t n_;
  const void* cells_;
  InterruptPoll poll_;
};

}  // namespace libsorn
