#pragma once
// A sort that answers Ctrl-C, for the long sorts of terms into print and
// file order.

#include <algorithm>
#include <bit>
#include <cstddef>

#include "core/interrupt.hpp"

namespace libsorn {

namespace detail {

// A sort of millions of entries takes seconds. This one
// looks for Ctrl-C on the way, between blocks of work rather than at every
// comparison (which would cost more than the comparison itself), and takes
// no memory beside the entries: ranges above kBlock entries are split in
// place around a pivot (the median of three), a check for every kBlock
// entries passed, and the smaller side sorted first; ranges of kBlock
// entries or fewer are sorted by std::sort, a check after each. A range
// whose splits keep coming out lopsided is heap-sorted (a check at each
// entry taken out), so no input takes more than n log n comparisons.
template <class T, class Less>
class PolledSorter {
 public:
  PolledSorter(const Less& less, InterruptPoll& poll) : less_(less), poll_(poll) {}

  void operator()(T* lo, T* hi) const {
    Sort(lo, hi, 2 * std::bit_width(static_cast<std::size_t>(hi - lo)));
  }

 private:
  static constexpr std::ptrdiff_t kBlock = InterruptPoll::kEvery;

  void Sort(T* lo, T* hi, int depth) const {
    while (hi - lo > kBlock) {
      if (depth-- == 0) {
        HeapSort(lo, hi);
        return;
      }
      T* const cut = Split(lo, hi);
      if (cut - lo < hi - cut) {
        Sort(lo, cut, depth);
        lo = cut;
      } else {
        Sort(cut, hi, depth);
        hi = cut;
      }
    }
    std::sort(lo, hi, less_);
    poll_(static_cast<std::size_t>(hi - lo));
  }

  // Hoare's split around the median of three, which lies at *lo: every
  // entry before the cut comes no later than the pivot, every one from it
  // on no earlier. The median leaves an entry on either side that stops
  // each scan, so the scans need no bounds.
  T* Split(T* lo, T* hi) const {
    MedianToFront(lo, lo + 1, lo + (hi - lo) / 2, hi - 1);
    T* left = lo + 1;
    T* right = hi;
    for (;;) {
      T* const left_from = left;
      T* const right_from = right;
      while (less_(*left, *lo)) ++left;
      --right;
      while (less_(*lo, *right)) --right;
      poll_(static_cast<std::size_t>((left - left_from) + (right_from - right)));
      if (!(left < right)) return left;
      std::iter_swap(left, right);
      ++left;
    }
  }

  void MedianToFront(T* front, T* a, T* b, T* c) const {
    if (less_(*a, *b)) {
      if (less_(*b, *c)) {
        std::iter_swap(front, b);
      } else if (less_(*a, *c)) {
        std::iter_swap(front, c);
      } else {
        std::iter_swap(front, a);
      }
    } else if (less_(*a, *c)) {
      std::iter_swap(front, a);
    } else if (less_(*b, *c)) {
      std::iter_swap(front, c);
    } else {
      std::iter_swap(front, b);
    }
  }

  void HeapSort(T* lo, T* hi) const {
    std::make_heap(lo, hi, less_);
    for (; hi - lo > 1; --hi) {
      std::pop_heap(lo, hi, less_);
      poll_(static_cast<std::size_t>(std::bit_width(static_cast<std::size_t>(hi - lo))));
    }
  }

  const Less& less_;
  InterruptPoll& poll_;
};

}  // namespace detail

// Sorts [lo, hi) by `less`, as std::sort does, with `poll` stepped on the
// way (see PolledSorter).
template <class T, class Less>
void PolledSort(T* lo, T* hi, const Less& less, InterruptPoll& poll) {
  detail::PolledSorter<T, Less>(less, poll)(lo, hi);
}

}  // namespace libsorn
