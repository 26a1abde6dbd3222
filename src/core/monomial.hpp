#pragma once
// Monomials: the keys of polynomial terms.
//
// A monomial is the strictly ascending list of the variable indices that are
// multiplied together. `Binary` monomials drop repeated indices (x * x == x);
// `Ising` monomials cancel equal indices in pairs (s * s == 1). Both share one
// template and one layout of 16 bytes: the length and twelve bytes that hold
// up to three indices (no heap allocation for the linear, quadratic and cubic
// terms that dominate every workload) or the address of one exactly sized
// heap buffer for longer lists. A term of a double polynomial is thus 24
// bytes. The hash is not stored: for the short lists that make up nearly every
// table, computing it again costs less than the memory a stored copy would
// take in every slot. A monomial never changes after it is built.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace libsorn {

using Index = std::uint32_t;

// Hash of a strictly ascending index list. Kept bit-exact because the order in
// which terms are visited (and thus double rounding of merged sums) follows it.
inline std::uint64_t MonomialHash(std::span<const Index> indices) noexcept {
  std::uint64_t h = 0;
  for (const Index i : indices) {
    const std::uint64_t p = std::uint64_t{i} * 0xff51afd7ed558ccdULL;
    const std::uint64_t m = p ^ (p >> 33);
    h ^= m + 0x9e3779b9ULL + (h << 6) + (h >> 2);
  }
  return h;
}

enum class VarKind : unsigned char { kBinary, kIsing };

template <VarKind kKind>
class Monomial {
 public:
  static constexpr VarKind kind = kKind;
  static constexpr bool kIsIsing = kKind == VarKind::kIsing;
  static constexpr std::size_t kInlineCapacity = 3;

  // The constant monomial (no variables, hash 0).
  Monomial() noexcept {}

  Monomial(std::initializer_list<Index> indices) { Build(indices); }

  // Any range of integers. Elements are sorted, then duplicates are dropped
  // (Binary) or cancelled in pairs (Ising). An element that is negative or
  // does not fit in 32 bits raises std::overflow_error rather than wrapping.
  template <std::ranges::input_range R>
    requires(std::integral<std::ranges::range_value_t<R>> &&
             !std::is_same_v<std::remove_cvref_t<R>, Monomial>)
  explicit Monomial(const R& indices) {
    Build(indices);
  }

  Monomial(const Monomial& other) {
    std::memcpy(Allocate(other.size_), other.data(), other.size_ * sizeof(Index));
  }
  Monomial(Monomial&& other) noexcept : size_(other.size_) {
    std::memcpy(&inline_, &other.inline_, sizeof(inline_));  // the heap address shares the bytes
    other.size_ = 0;
  }
  Monomial& operator=(const Monomial& other) {
    if (this != &other) *this = Monomial(other);
    return *this;
  }
  Monomial& operator=(Monomial&& other) noexcept {
    if (this != &other) {
      Release();
      size_ = other.size_;
      std::memcpy(&inline_, &other.inline_, sizeof(inline_));
      other.size_ = 0;
    }
    return *this;
  }
  ~Monomial() { Release(); }

  // Builds from a list that is already strictly ascending (a sub-list of a
  // valid monomial, for instance). The precondition is not checked.
  static Monomial FromSorted(std::span<const Index> ascending) {
    Monomial m;
    Index* out = m.Allocate(ascending.size());
    if (!ascending.empty()) std::memcpy(out, ascending.data(), ascending.size() * sizeof(Index));
    return m;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint64_t hash() const noexcept { return MonomialHash(indices()); }
  const Index* data() const noexcept { return size_ <= kInlineCapacity ? inline_ : heap(); }
  std::span<const Index> indices() const noexcept { return {data(), size_}; }
  const Index* begin() const noexcept { return data(); }
  const Index* end() const noexcept { return data() + size_; }
  Index operator[](std::size_t i) const noexcept { return data()[i]; }

  friend bool operator==(const Monomial& a, const Monomial& b) noexcept {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

  // Product: union of the index lists (Binary) or symmetric difference
  // (Ising). Linear in the lengths; no allocation while the result holds at
  // most three indices.
  Monomial operator*(const Monomial& b) const {
    Monomial r;
    const std::size_t cap = size_ + b.size_;
    if (cap <= kShortProduct) {
      // Short operands merge on the stack; the result is then stored at its
      // exact length (inline when it fits).
      Index buffer[kShortProduct];
      const std::size_t n = MergeInto(b, buffer);
      Index* out = r.Allocate(n);
      if (n != 0) std::memcpy(out, buffer, n * sizeof(Index));
      return r;
    }
    Index* out = r.Allocate(cap);
    r.Shrink(MergeInto(b, out));
    return r;
  }

 private:
  static constexpr std::size_t kShortProduct = 8;

  // Writes the product's index list to `out` (room for size() + b.size()) and
  // returns its length.
  std::size_t MergeInto(const Monomial& b, Index* out) const noexcept {
    const Index* x = begin();
    const Index* xe = end();
    const Index* y = b.begin();
    const Index* ye = b.end();
    Index* o = out;
    while (x != xe && y != ye) {
      if (*x < *y) {
        *o++ = *x++;
      } else if (*y < *x) {
        *o++ = *y++;
      } else {
        if constexpr (!kIsIsing) *o++ = *x;
        ++x;
        ++y;
      }
    }
    o = std::copy(x, xe, o);
    o = std::copy(y, ye, o);
    return static_cast<std::size_t>(o - out);
  }

  template <class T>
  static Index ToIndex(T v) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) throw std::overflow_error(kIndexRangeMessage);
    }
    if constexpr (sizeof(T) > sizeof(Index)) {
      if (static_cast<std::make_unsigned_t<T>>(v) > std::numeric_limits<Index>::max())
        throw std::overflow_error(kIndexRangeMessage);
    }
    return static_cast<Index>(v);
  }

  template <class R>
  void Build(const R& range) {
    if constexpr (std::ranges::sized_range<R>) {
      Index* p = Allocate(static_cast<std::size_t>(std::ranges::size(range)));
      try {
        for (auto&& v : range) *p++ = ToIndex(v);
      } catch (...) {
        Release();
        size_ = 0;
        throw;
      }
    } else {
      std::vector<Index> tmp;
      for (auto&& v : range) tmp.push_back(ToIndex(v));
      Index* out = Allocate(tmp.size());
      if (!tmp.empty()) std::memcpy(out, tmp.data(), tmp.size() * sizeof(Index));
    }
    Index* b = const_cast<Index*>(data());
    Index* e = b + size_;
    std::sort(b, e);
    Index* o = b;
    if constexpr (!kIsIsing) {
      o = std::unique(b, e);
    } else {
      // Cancel equal indices in pairs: odd multiplicity keeps one copy.
      for (Index* it = b; it != e;) {
        Index* run = it;
        while (run != e && *run == *it) ++run;
        if ((run - it) % 2 != 0) *o++ = *it;
        it = run;
      }
    }
    Shrink(static_cast<std::size_t>(o - b));
  }

  // Sets size_ to n and returns writable storage for n indices. Only called
  // on an empty monomial.
  Index* Allocate(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("monomial too long");
    if (n <= kInlineCapacity) {
      size_ = static_cast<std::uint32_t>(n);
      return inline_;
    }
    Index* p = new Index[n];
    set_heap(p);
    size_ = static_cast<std::uint32_t>(n);
    return p;
  }

  // Reduces the length to n <= size_, moving a short list back inline.
  void Shrink(std::size_t n) noexcept {
    if (size_ > kInlineCapacity && n <= kInlineCapacity) {
      Index* heap = this->heap();
      std::memcpy(inline_, heap, n * sizeof(Index));
      delete[] heap;
    }
    size_ = static_cast<std::uint32_t>(n);
  }

  void Release() noexcept {
    if (size_ > kInlineCapacity) delete[] heap();
  }

  // A long list's buffer address lives in the bytes of the inline places
  // (which are only 4-byte aligned, hence the copies).
  Index* heap() const noexcept {
    Index* p;
    std::memcpy(&p, inline_, sizeof p);
    return p;
  }
  void set_heap(Index* p) noexcept { std::memcpy(inline_, &p, sizeof p); }

  std::uint32_t size_ = 0;
  Index inline_[kInlineCapacity] = {};
  static_assert(sizeof(Index) * kInlineCapacity >= sizeof(Index*));
};

static_assert(sizeof(Monomial<VarKind::kBinary>) == 16);

using Binary = Monomial<VarKind::kBinary>;
using Ising = Monomial<VarKind::kIsing>;

// Hash functor of the term maps.
struct MonomialHasher {
  template <VarKind k>
  std::size_t operator()(const Monomial<k>& m) const noexcept {
    return static_cast<std::size_t>(m.hash());
  }
};

// The letters with which variables are printed ("x_3", "s_0"). Process-wide;
// the polynomial writer sets the one of its kind to the polynomial's own
// letter for the duration of one write and then puts the old value back.
extern char BinarySymbol;  // 'x' at load
extern char IsingSymbol;   // 's' at load

// Text of a monomial: letter, '_' and the decimal index per variable,
// separated by one blank; "" for the constant monomial. Reads the current
// letter of the monomial's kind.
std::string MonomialToString(const Binary& m);
std::string MonomialToString(const Ising& m);

}  // namespace libsorn

template <libsorn::VarKind k>
struct std::hash<libsorn::Monomial<k>> {
  std::size_t operator()(const libsorn::Monomial<k>& m) const noexcept {
    return static_cast<std::size_t>(m.hash());
  }
};
