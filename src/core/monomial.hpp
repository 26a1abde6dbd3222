#pragma once
// Monomials: the keys of polynomial terms.
//
// A monomial is the strictly ascending list of the variable indices that are
// multiplied together. `Binary` monomials drop repeated indices (x * x == x);
// `Ising` monomials cancel equal indices in pairs (s * s == 1). Both share one
// template and one layout of 8 bytes, two 32-bit words read as follows:
//   {1, 0}      the constant (no variables)
//   {a, a}      the variable a
//   {a, b}      a < b: the product of a and b
//   {h, l}      h >= 2^31 > l: the address of a heap buffer (its length, then
//               the indices), 61 bits spread over the two words; bit 30 of h
//               marks a borrowed buffer
// so linear and quadratic terms, which make up nearly every large table,
// need no allocation and a term of a double polynomial is 16 bytes; longer
// lists own one exactly sized buffer. Every 32-bit index stays usable. The
// hash is not stored: computing it again costs less than the memory a stored
// copy would take in every slot. A monomial never changes after it is built.
//
// A borrowed buffer is one the monomial does not own: a list taken from the
// arena of a large table (KeyArena), which that table frees whole. Such a
// key is built only by ProductIn and CopyIn and lives only in a table that
// holds its arena (or in a scratch table beside it); a copy of it is an
// ordinary monomial with a buffer of its own. Moving it elsewhere would let
// it outlive its indices, so nothing moves a key out of such a table.

#include <algorithm>
#include <bit>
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
// One index mixed into the hash of the indices before it.
inline std::uint64_t MonomialHashStep(std::uint64_t h, Index i) noexcept {
  const std::uint64_t p = std::uint64_t{i} * 0xff51afd7ed558ccdULL;
  const std::uint64_t m = p ^ (p >> 33);
  return h ^ (m + 0x9e3779b9ULL + (h << 6) + (h >> 2));
}
inline std::uint64_t MonomialHash(std::span<const Index> indices) noexcept {
  std::uint64_t h = 0;
  for (const Index i : indices) h = MonomialHashStep(h, i);
  return h;
}

enum class VarKind : unsigned char { kBinary, kIsing };

template <VarKind kKind>
class Monomial {
 public:
  static constexpr VarKind kind = kKind;
  static constexpr bool kIsIsing = kKind == VarKind::kIsing;
  static constexpr std::size_t kInlineCapacity = 2;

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
    if (other.on_heap()) [[unlikely]] {
      CopyList(other);
    } else {
      std::memcpy(words_, other.words_, sizeof words_);
    }
  }
  Monomial(Monomial&& other) noexcept {
    std::memcpy(words_, other.words_, sizeof words_);  // the heap address moves with the words
    other.SetConstant();
  }
  Monomial& operator=(const Monomial& other) {
    if (!on_heap() && !other.on_heap()) {  // nothing to free, nothing to copy but the words
      std::memcpy(words_, other.words_, sizeof words_);
    } else if (this != &other) {
      *this = Monomial(other);
    }
    return *this;
  }
  Monomial& operator=(Monomial&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(words_, other.words_, sizeof words_);
      other.SetConstant();
    }
    return *this;
  }
  ~Monomial() { Release(); }

  // Builds from a list that is already strictly ascending (a sub-list of a
  // valid monomial, for instance). The precondition is not checked.
  static Monomial FromSorted(std::span<const Index> ascending) {
    Monomial m;
    m.Assign(ascending.data(), ascending.size());
    return m;
  }

  // The product a * b (as operator*) and a copy of m whose index lists, when
  // they need a buffer, are taken from `room` (a KeyArena: Allocate(words),
  // Trim(p, words, kept)) and borrowed; see the top of this file.
  template <class Room>
  static Monomial ProductIn(const Monomial& a, const Monomial& b, Room& room) {
    const std::span<const Index> x = a.indices();
    const std::span<const Index> y = b.indices();
    const std::size_t cap = x.size() + y.size();
    Monomial r;
    if (cap <= kShortProduct) {
      Index buffer[kShortProduct];
      r.AssignIn(buffer, MergeInto(x, y, buffer), room);
      return r;
    }
    if (cap > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("monomial too long");
    Index* p = room.Allocate(cap + 1);
    const std::size_t n = MergeInto(x, y, p + 1);
    if (n <= kInlineCapacity) {
      if (n != 0) r.SetWords(p[1], p[n]);
      room.Trim(p, cap + 1, 0);
      return r;
    }
    room.Trim(p, cap + 1, n + 1);
    p[0] = static_cast<Index>(n);
    r.SetBuffer(p, kBorrowedBit);
    return r;
  }
  template <class Room>
  static Monomial CopyIn(const Monomial& m, Room& room) {
    Monomial r;
    const std::span<const Index> list = m.indices();
    r.AssignIn(list.data(), list.size(), room);
    return r;
  }
  // Gives a borrowed list back to `room` when it is room's latest
  // allocation (see KeyArena::GiveBack), leaving the constant; a key whose
  // list is its own, or inline, is left as it is.
  template <class Room>
  void GiveBackTo(Room& room) noexcept {
    if (!borrowed()) return;
    Index* h = heap();
    room.GiveBack(h, std::size_t{h[0]} + 1);
    SetConstant();
  }
  // True when the index list is borrowed (see the top of this file).
  bool borrowed() const noexcept { return on_heap() && (words_[0] & kBorrowedBit) != 0; }

  // The one place that reads the encoding back. Always inline: a few
  // compares, which a unit whose inlining budget has run out would
  // otherwise call at every term of its walks.
  [[gnu::always_inline]] std::span<const Index> indices() const noexcept {
    if (words_[0] < words_[1]) return {words_, 2};
    if (words_[0] == words_[1]) return {words_, 1};
    if (!on_heap()) return {words_, 0};
    const Index* h = heap();
    return {h + 1, h[0]};
  }
  std::size_t size() const noexcept { return indices().size(); }
  bool empty() const noexcept { return words_[0] == 1 && words_[1] == 0; }
  // MonomialHash(indices()), read straight from the words for the inline
  // forms that make up nearly every large table.
  [[gnu::always_inline]] std::uint64_t hash() const noexcept {
    if (words_[0] <= words_[1]) {  // one variable {a, a} or two {a, b}
      const std::uint64_t h = MonomialHashStep(0, words_[0]);
      return words_[0] == words_[1] ? h : MonomialHashStep(h, words_[1]);
    }
    if (!on_heap()) [[likely]] return 0;  // the constant
    return HashOfList();
  }
  const Index* data() const noexcept { return indices().data(); }
  const Index* begin() const noexcept { return data(); }
  const Index* end() const noexcept {
    const std::span<const Index> list = indices();
    return list.data() + list.size();
  }
  Index operator[](std::size_t i) const noexcept { return indices()[i]; }

  friend bool operator==(const Monomial& a, const Monomial& b) noexcept {
    // Short lists have one encoding each, so their words compare directly.
    if (!a.on_heap() || !b.on_heap()) return std::memcmp(a.words_, b.words_, sizeof a.words_) == 0;
    const auto x = a.indices();
    const auto y = b.indices();
    return std::ranges::equal(x, y);
  }

  // Product: union of the index lists (Binary) or symmetric difference
  // (Ising). Linear in the lengths; no allocation while the result holds at
  // most two indices.
  Monomial operator*(const Monomial& b) const {
    if (!AtMostOneVariable() || !b.AtMostOneVariable()) return ProductOfLists(b);
    // The products that einsum and the products of linear polynomials form
    // by the million, straight from the words, inline in the caller; the
    // same keys as the general merge.
    if (b.empty()) return *this;
    if (empty()) return b;
    Monomial r;
    const Index i = words_[0];
    const Index j = b.words_[0];
    if (i != j) {
      r.SetWords(i < j ? i : j, i < j ? j : i);
    } else if constexpr (!kIsIsing) {
      r.SetWords(i, i);
    }
    return r;
  }

 private:
  static constexpr std::size_t kShortProduct = 8;

  // Writes the product's index list to `out` (room for x.size() + y.size())
  // and returns its length.
  static std::size_t MergeInto(std::span<const Index> xs, std::span<const Index> ys, Index* out) noexcept {
    const Index* x = xs.data();
    const Index* xe = x + xs.size();
    const Index* y = ys.data();
    const Index* ye = y + ys.size();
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
      const auto n = static_cast<std::size_t>(std::ranges::size(range));
      if (n <= kShortProduct) {
        // Converted on the stack first: a bad element leaves nothing behind.
        Index buffer[kShortProduct];
        Index* p = buffer;
        for (auto&& v : range) *p++ = ToIndex(v);
        Assign(buffer, Canonicalize(buffer, p));
        return;
      }
      Index* out = AllocateHeap(n);
      Index* p = out;
      try {
        for (auto&& v : range) *p++ = ToIndex(v);
      } catch (...) {
        Release();
        SetConstant();
        throw;
      }
      Seal(Canonicalize(out, p));
    } else {
      std::vector<Index> tmp;
      for (auto&& v : range) tmp.push_back(ToIndex(v));
      Assign(tmp.data(), Canonicalize(tmp.data(), tmp.data() + tmp.size()));
    }
  }

  // Sorts [b, e), then drops duplicates (Binary) or cancels equal indices in
  // pairs (Ising: odd multiplicity keeps one copy); returns the new length.
  static std::size_t Canonicalize(Index* b, Index* e) noexcept {
    std::sort(b, e);
    Index* o = b;
    if constexpr (!kIsIsing) {
      o = std::unique(b, e);
    } else {
      for (Index* it = b; it != e;) {
        Index* run = it;
        while (run != e && *run == *it) ++run;
        if ((run - it) % 2 != 0) *o++ = *it;
        it = run;
      }
    }
    return static_cast<std::size_t>(o - b);
  }

  static constexpr Index kHeapBit = Index{1} << 31;
  static constexpr Index kBorrowedBit = Index{1} << 30;

  bool on_heap() const noexcept { return words_[0] > words_[1] && (words_[0] & kHeapBit) != 0; }
  // operator* for operands of which one has two or more variables.
  [[gnu::noinline]] Monomial ProductOfLists(const Monomial& b) const {
    Monomial r;
    const std::span<const Index> x = indices();
    const std::span<const Index> y = b.indices();
    const std::size_t cap = x.size() + y.size();
    if (cap <= kShortProduct) {
      // Short operands merge on the stack; the result is then stored at its
      // exact length (inline when it fits).
      Index buffer[kShortProduct];
      r.Assign(buffer, MergeInto(x, y, buffer));
      return r;
    }
    Index* out = r.AllocateHeap(cap);
    r.Seal(MergeInto(x, y, out));
    return r;
  }
  // The constant or a single variable.
  bool AtMostOneVariable() const noexcept { return words_[0] == words_[1] || empty(); }
  // hash() of a list on the heap, out of the way of the inline forms.
  [[gnu::noinline]] std::uint64_t HashOfList() const noexcept { return MonomialHash(indices()); }
  // The copy constructor's part for a list on the heap, out of its way.
  [[gnu::noinline]] void CopyList(const Monomial& other) {
    const std::span<const Index> list = other.indices();
    Assign(list.data(), list.size());
  }
  void SetConstant() noexcept { SetWords(1, 0); }
  // Both words in one 64-bit store: a later 64-bit read of them (a copy, a
  // comparison) is then served from the store buffer. Two 32-bit stores
  // would make it wait until they reach the cache, and so behind every
  // earlier store that misses it (the table slot of the term before).
  void SetWords(Index first, Index second) noexcept {
    const std::uint64_t v = std::endian::native == std::endian::little
                                ? (std::uint64_t{second} << 32) | first
                                : (std::uint64_t{first} << 32) | second;
    std::memcpy(words_, &v, sizeof v);
  }

  // Stores the strictly ascending list src[0, n) in a constant monomial.
  void Assign(const Index* src, std::size_t n) {
    if (n <= kInlineCapacity) {
      if (n != 0) SetWords(src[0], src[n - 1]);
      return;
    }
    std::memcpy(AllocateHeap(n), src, n * sizeof(Index));
  }

  // Gives a constant monomial a heap buffer for n > kInlineCapacity indices
  // (length n) and returns where they go.
  Index* AllocateHeap(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("monomial too long");
    Index* p = new Index[n + 1];
    p[0] = static_cast<Index>(n);
    SetBuffer(p, 0);
    return p + 1;
  }

  // Stores the strictly ascending list src[0, n) in a constant monomial,
  // in a buffer borrowed from `room` when it needs one.
  template <class Room>
  void AssignIn(const Index* src, std::size_t n, Room& room) {
    if (n <= kInlineCapacity) {
      if (n != 0) SetWords(src[0], src[n - 1]);
      return;
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("monomial too long");
    Index* p = room.Allocate(n + 1);
    p[0] = static_cast<Index>(n);
    std::memcpy(p + 1, src, n * sizeof(Index));
    SetBuffer(p, kBorrowedBit);
  }

  // Points the words at buffer p (length, then the indices); `borrowed` is 0
  // or kBorrowedBit. The buffer is at least 4-byte aligned, so its address
  // shifted by two fits in 61 bits: 30 in the high word below the two flags,
  // 31 in the low (user space addresses have fewer than 57 bits).
  void SetBuffer(Index* p, Index borrowed) noexcept {
    const std::uint64_t q = reinterpret_cast<std::uintptr_t>(p) >> 2;
    SetWords(kHeapBit | borrowed | static_cast<Index>(q >> 31), static_cast<Index>(q & (kHeapBit - 1)));
  }

  // Sets the length of a heap list to n (at most its length so far), moving
  // a short list inline.
  void Seal(std::size_t n) noexcept {
    Index* h = heap();
    if (n > kInlineCapacity) {
      h[0] = static_cast<Index>(n);
      return;
    }
    if (n == 0) {
      SetConstant();
    } else {
      SetWords(h[1], h[n]);
    }
    delete[] h;
  }

  // Always inline, so that the release of a key known to hold no list (a
  // moved-from one, one just built inline) folds away in the caller; the
  // free itself is out of line.
  [[gnu::always_inline]] void Release() noexcept {
    if (on_heap()) [[unlikely]] FreeList();
  }
  [[gnu::noinline]] void FreeList() noexcept {
    if ((words_[0] & kBorrowedBit) == 0) delete[] heap();
  }

  Index* heap() const noexcept {
    const std::uint64_t q = (std::uint64_t{words_[0] & (kBorrowedBit - 1)} << 31) | words_[1];
    return reinterpret_cast<Index*>(static_cast<std::uintptr_t>(q << 2));
  }

  Index words_[2] = {1, 0};
};

static_assert(sizeof(Monomial<VarKind::kBinary>) == 8);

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
