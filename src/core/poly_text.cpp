// Text form of monomials and polynomials.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/interrupt.hpp"
#include "core/poly.hpp"

namespace libsorn {
namespace {

template <class K>
std::string MonomialText(const K& m, char letter) {
  std::string out;
  out.reserve(m.size() * 8);
  char digits[16];
  for (std::size_t j = 0; j < m.size(); ++j) {
    if (j != 0) out.push_back(' ');
    out.push_back(letter);
    out.push_back('_');
    const auto res = std::to_chars(digits, digits + sizeof(digits), m[j]);
    out.append(digits, res.ptr);
  }
  return out;
}

// Print order: descending degree, then ascending index lists; the constant
// term last. Equal lists in two different entries mean a corrupted map.
struct PrintOrder {
  template <class Entry>
  [[gnu::always_inline]] bool operator()(const Entry* a, const Entry* b) const {
    if (a == b) return false;
    const auto ma = a->first.indices();
    const auto mb = b->first.indices();
    if (ma.size() != mb.size()) return ma.size() > mb.size();
    for (std::size_t j = 0; j < ma.size(); ++j) {
      if (ma[j] != mb[j]) return ma[j] < mb[j];
    }
    throw std::logic_error("Duplicated key found in Expression");
  }
};

// The sort of the entries, which takes seconds for millions of terms. It
// looks for Ctrl-C on the way, between blocks of work rather than at every
// comparison (which would cost more than the comparison itself), and takes
// no memory beside the entries: ranges above kBlock entries are split in
// place around a pivot (the median of three), a check for every kBlock
// entries passed, and the smaller side sorted first; ranges of kBlock
// entries or fewer are sorted by std::sort, a check after each. A range
// whose splits keep coming out lopsided is heap-sorted (a check at each
// entry taken out), so no input takes more than n log n comparisons.
template <class T, class Less>
class PolledSort {
 public:
  PolledSort(const Less& less, InterruptPoll& poll) : less_(less), poll_(poll) {}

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

template <class Entry>
void SortTermsForPrint(std::vector<const Entry*>& entries, InterruptPoll& poll) {
  const PrintOrder less;
  PolledSort<const Entry*, PrintOrder>(less, poll)(entries.data(), entries.data() + entries.size());
}

// Magnitude of a coefficient; 64-bit for integers so that -2^31 is right.
inline double Magnitude(double c) { return std::fabs(c); }
inline std::int64_t Magnitude(std::int32_t c) { return c < 0 ? -std::int64_t{c} : std::int64_t{c}; }

template <class Entry>
void WritePolyTerm(std::ostream& os, const Entry& e) {
  const auto& m = e.first;
  const auto c = e.second;
  using C = std::remove_cvref_t<decltype(c)>;
  if (IsZeroCoef(c)) return;
  bool is_one;
  if constexpr (std::is_integral_v<C>) {
    is_one = c == 1;
  } else {
    is_one = IsZeroCoef(c - 1.0);
  }
  if (is_one) {
    if (m.empty()) {
      os << c;
    } else {
      os << MonomialToString(m);
    }
    return;
  }
  if constexpr (std::is_integral_v<C>) {
    if (c == -1) {
      os << "- ";
      if (m.empty()) {
        os << 1;
      } else {
        os << MonomialToString(m);
      }
      return;
    }
  } else {
    if (IsZeroCoef(c + 1.0)) {
      os << "- ";
      if (m.empty()) {
        os << Magnitude(c);
      } else {
        os << MonomialToString(m);
      }
      return;
    }
  }
  if (c > 0) {
    os << c;
  } else {
    os << "- " << Magnitude(c);
  }
  if (!m.empty()) os << ' ' << MonomialToString(m);
}

}  // namespace

std::string MonomialToString(const Binary& m) { return MonomialText(m, BinarySymbol); }
std::string MonomialToString(const Ising& m) { return MonomialText(m, IsingSymbol); }

template <class K, class C>
std::ostream& operator<<(std::ostream& os, const Poly<K, C>& p) {
  using Entry = typename Poly<K, C>::TermMap::value_type;
  if (p.empty()) return os << '0';
  if (p.size() == 1 && p.begin()->first.empty()) return os << p.begin()->second;

  // The text of a large polynomial takes seconds, so Ctrl-C is looked for on
  // the way. The entries point into a copy taken here (one shared table):
  // the Python signal handler that a check may run can change the
  // polynomial given, which then gets a table of its own.
  const Poly<K, C> walk(p);
  InterruptPoll poll;
  std::vector<const Entry*> entries;
  entries.reserve(walk.size());
  for (const auto& e : walk) entries.push_back(&e);
  SortTermsForPrint(entries, poll);

  char& letter = PolyTraits<K, C>::PrintSymbol();
  struct Restore {
    char& letter;
    char saved;
    ~Restore() { letter = saved; }
  } restore{letter, letter};
  letter = walk.symbol();

  WritePolyTerm(os, *entries.front());
  for (std::size_t j = 1; j < entries.size(); ++j) {
    poll();
    os << (entries[j]->second > 0 ? " + " : " ");
    WritePolyTerm(os, *entries[j]);
  }
  return os;
}

template <class K, class C>
std::string ToString(const Poly<K, C>& p) {
  std::ostringstream os;
  os << p;
  return std::move(os).str();
}

template std::ostream& operator<<(std::ostream&, const Poly<Binary, double>&);
template std::ostream& operator<<(std::ostream&, const Poly<Binary, std::int32_t>&);
template std::ostream& operator<<(std::ostream&, const Poly<Ising, double>&);
template std::ostream& operator<<(std::ostream&, const Poly<Ising, std::int32_t>&);
template std::string ToString(const Poly<Binary, double>&);
template std::string ToString(const Poly<Binary, std::int32_t>&);
template std::string ToString(const Poly<Ising, double>&);
template std::string ToString(const Poly<Ising, std::int32_t>&);

}  // namespace libsorn
