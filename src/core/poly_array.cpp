// Polynomial arrays: layouts, element-wise operations, reductions, text form
// and Einstein summation, instantiated for the four variants.

#include "core/poly_array.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/checked_arith.hpp"
#include "core/interrupt.hpp"
#include "core/key_arena.hpp"
#include "core/large_tables.hpp"
#include "core/merge_term.hpp"
#include "core/poly_sum.hpp"
#include "core/term_budget.hpp"

namespace libsorn {

// ---- shapes and layouts -------------------------------------------------------

namespace {

// The product of the non-zero extents, which bounds every stride and the
// element count; refused above 2^63 - 1, for empty shapes too.
std::uint64_t NonZeroExtentProduct(std::span<const std::uint64_t> shape) {
  std::uint64_t n = 1;
  for (auto e : shape) {
    if (e == 0) continue;
    if (__builtin_mul_overflow(n, e, &n) || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw std::length_error(kArrayTooBigMessage);
    }
  }
  return n;
}

}  // namespace

std::uint64_t ShapeSize(std::span<const std::uint64_t> shape) {
  const std::uint64_t n = NonZeroExtentProduct(shape);
  return std::find(shape.begin(), shape.end(), 0) == shape.end() ? n : 0;
}

ArrayStrides RowMajorStrides(std::span<const std::uint64_t> shape) {
  NonZeroExtentProduct(shape);  // every product below then fits
  ArrayStrides strides(shape.size(), 0);
  std::int64_t step = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = shape[k] == 1 ? 0 : step;
    step *= static_cast<std::int64_t>(shape[k]);
  }
  return strides;
}

ArrayShape BroadcastShapes(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  const std::size_t n = std::max(a.size(), b.size());
  ArrayShape out(n, 1);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t ea = k < n - a.size() ? 1 : a[k - (n - a.size())];
    const std::uint64_t eb = k < n - b.size() ? 1 : b[k - (n - b.size())];
    if (ea == eb || eb == 1) {
      out[k] = ea;
    } else if (ea == 1) {
      out[k] = eb;
    } else {
      throw std::runtime_error(kBroadcastMessage);
    }
  }
  return out;
}

bool ViewInPlaceWrites(std::span<const std::uint64_t> view, std::span<const std::uint64_t> operand) {
  // Extents that do not broadcast are the first fault, as for arrays; only
  // then may an operand of more axes be refused for its rank.
  const ArrayShape shape = BroadcastShapes(view, operand);
  if (operand.size() > view.size()) throw std::runtime_error(kBroadcastRankMessage);
  if (std::equal(shape.begin(), shape.end(), view.begin(), view.end())) return true;
  // An operand extent 0 against a view extent 1 leaves no result to write;
  // any other difference is an operand extent that would stretch the view.
  if (ShapeSize(shape) == 0) return false;
  throw std::runtime_error(kBroadcastRankMessage);
}

std::string ShapeText(std::span<const std::uint64_t> shape) {
  std::string s = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k) s += ", ";
    s += std::to_string(shape[k]);
  }
  if (shape.size() == 1) s += ",";
  return s + ")";
}

ArrayStrides BroadcastStrides(std::span<const std::uint64_t> from, std::span<const std::int64_t> strides,
                              std::span<const std::uint64_t> to) {
  ArrayStrides out(to.size(), 0);
  const std::size_t lead = to.size() - from.size();
  for (std::size_t k = 0; k < from.size(); ++k) out[lead + k] = from[k] == 1 ? 0 : strides[k];
  return out;
}

SliceRange ResolveSlice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                        std::optional<std::int64_t> step, std::uint64_t extent) {
  const std::int64_t n = static_cast<std::int64_t>(extent);
  const std::int64_t st = step.value_or(1);
  std::int64_t b, e;
  if (st > 0) {
    b = start ? (*start < 0 ? std::max<std::int64_t>(*start + n, 0) : std::min(*start, n)) : 0;
    e = stop ? (*stop < 0 ? std::max<std::int64_t>(*stop + n, 0) : std::min(*stop, n)) : n;
    const std::uint64_t count = e > b ? static_cast<std::uint64_t>((e - b + st - 1) / st) : 0;
    return {b, count, st};
  }
  b = start ? (*start < 0 ? std::max<std::int64_t>(*start + n, -1) : std::min(*start, n - 1)) : n - 1;
  e = stop ? (*stop < 0 ? std::max<std::int64_t>(*stop + n, -1) : std::min(*stop, n - 1)) : -1;
  const std::uint64_t count = b > e ? static_cast<std::uint64_t>((b - e - st - 1) / -st) : 0;
  return {b, count, st};
}

Layout IndexLayout(const Layout& base, std::span<const IndexItem> items) {
  std::size_t consumed = 0;
  for (const auto& item : items) {
    if (item.kind == IndexItem::Kind::kInteger || item.kind == IndexItem::Kind::kRange) ++consumed;
  }
  if (consumed > base.shape.size()) throw std::out_of_range("too many indices for array");
  const std::size_t span = base.shape.size() - consumed;
  Layout out;
  out.offset = base.offset;
  std::size_t axis = 0;
  for (const auto& item : items) {
    switch (item.kind) {
      case IndexItem::Kind::kInteger:
        out.offset += item.index * base.strides[axis];
        ++axis;
        break;
      case IndexItem::Kind::kRange: {
        const SliceRange r = ResolveSlice(item.start, item.stop, item.step, base.shape[axis]);
        if (r.count > 0) out.offset += r.first * base.strides[axis];
        out.shape.push_back(r.count);
        out.strides.push_back(r.count == 1 ? 0 : r.step * base.strides[axis]);
        ++axis;
        break;
      }
      case IndexItem::Kind::kNewAxis:
        out.shape.push_back(1);
        out.strides.push_back(0);
        break;
      case IndexItem::Kind::kEllipsis:
        for (std::size_t k = 0; k < span; ++k, ++axis) {
          out.shape.push_back(base.shape[axis]);
          out.strides.push_back(base.strides[axis]);
        }
        break;
    }
  }
  for (; axis < base.shape.size(); ++axis) {
    out.shape.push_back(base.shape[axis]);
    out.strides.push_back(base.strides[axis]);
  }
  return out;
}

Layout TransposeLayout(const Layout& base, const std::vector<std::int32_t>* permutation) {
  const std::size_t n = base.shape.size();
  Layout out;
  out.offset = base.offset;
  if (!permutation) {
    out.shape.assign(base.shape.rbegin(), base.shape.rend());
    out.strides.assign(base.strides.rbegin(), base.strides.rend());
    return out;
  }
  if (permutation->size() != n) throw std::runtime_error("Permutation does not have the same size as shape");
  std::vector<bool> used(n, false);
  for (const std::int32_t p : *permutation) {
    const auto axis = static_cast<std::uint64_t>(static_cast<std::int64_t>(p));
    if (axis >= n) throw std::runtime_error("Permutation contains wrong axis");
    // Naming an axis twice would make a view reaching past the elements.
    if (used[axis]) throw std::runtime_error("Permutation contains repeated axis");
    used[axis] = true;
    out.shape.push_back(base.shape[axis]);
    out.strides.push_back(base.strides[axis]);
  }
  return out;
}

Layout RowLayout(const Layout& base, std::uint64_t i) {
  Layout out;
  out.offset = base.offset + static_cast<std::int64_t>(i) * base.strides[0];
  out.shape.assign(base.shape.begin() + 1, base.shape.end());
  out.strides.assign(base.strides.begin() + 1, base.strides.end());
  return out;
}

ArrayShape ReshapeExtents(std::uint64_t count, std::span<const std::int32_t> extents) {
  constexpr const char* kInfer = "Negative axis size cannot be inferred. Shape mismatch.";
  constexpr const char* kCount = "Cannot reshape with incorrect number of elements. Do you mean to resize?";
  std::int64_t product = 1;
  int free_axes = 0;
  for (const std::int32_t e : extents) {
    if (e < -1) throw std::runtime_error(kInfer);
    if (e == -1) ++free_axes;
    if (__builtin_mul_overflow(product, static_cast<std::int64_t>(e), &product)) throw std::runtime_error(kCount);
  }
  if (free_axes > 1) throw std::runtime_error(kInfer);
  const auto n = static_cast<std::int64_t>(count);
  const std::int64_t magnitude = product < 0 ? -product : product;
  if (magnitude == 0) {
    if (free_axes == 1) throw std::runtime_error(kInfer);
    if (n != 0) throw std::runtime_error(kCount);
  } else if (n % magnitude != 0) {
    throw std::runtime_error(kInfer);
  } else if (free_axes == 0 && n != magnitude) {
    throw std::runtime_error(kCount);
  }
  ArrayShape shape;
  shape.reserve(extents.size());
  for (const std::int32_t e : extents) {
    shape.push_back(e == -1 ? static_cast<std::uint64_t>(n / magnitude) : static_cast<std::uint64_t>(e));
  }
  return shape;
}

// ---- arrays ---------------------------------------------------------------------

template <class P>
PolyArray<P>::PolyArray(ArrayShape shape)
    : shape_(std::move(shape)),
      strides_(RowMajorStrides(shape_)),
      storage_(std::make_shared<Storage>(ShapeSize(shape_))) {}

template <class P>
PolyArray<P>::PolyArray(ArrayShape shape, Storage elements)
    : shape_(std::move(shape)), strides_(RowMajorStrides(shape_)) {
  if (ShapeSize(shape_) != elements.size()) throw std::invalid_argument("element count does not match the shape");
  storage_ = std::make_shared<Storage>(std::move(elements));
}

template <class P>
PolyArray<P>::PolyArray(const PolyArray& other)
    : shape_(other.shape_), strides_(other.strides_), storage_(std::make_shared<Storage>(*other.storage_)) {}

template <class P>
void PolyArray<P>::SetShape(ArrayShape shape) {
  if (ShapeSize(shape) != storage_->size()) throw std::invalid_argument("element count does not match the shape");
  strides_ = RowMajorStrides(shape);
  shape_ = std::move(shape);
}

namespace {

// Lowest and highest element address a strided region touches.
template <class T>
std::pair<const void*, const void*> AddressRange(StridedRef<T> r) {
  if (r.size() == 0) return {nullptr, nullptr};
  std::int64_t lo = 0, hi = 0;
  for (std::size_t k = 0; k < r.ndim(); ++k) {
    const std::int64_t reach = r.strides[k] * static_cast<std::int64_t>(r.shape[k] - 1);
    (reach < 0 ? lo : hi) += reach;
  }
  return {r.first + lo, r.first + hi};
}

template <class A, class B>
bool MayOverlap(StridedRef<A> a, StridedRef<B> b) {
  const auto [alo, ahi] = AddressRange(a);
  const auto [blo, bhi] = AddressRange(b);
  if (!alo || !blo) return false;
  return !(std::less<>{}(ahi, blo) || std::less<>{}(bhi, alo));
}

// The number a polynomial stands for when it has no variable.
template <class P>
std::optional<typename P::Coef> ConstantOf(const P& p) {
  using C = typename P::Coef;
  if (p.empty()) return C{0};
  if (p.size() == 1 && p.begin()->first.empty()) return p.begin()->second;
  return std::nullopt;
}

template <class P>
P Apply(const P& e, const P& x, ElementOp op) {
  switch (op) {
    case ElementOp::kAdd:
      return e + x;
    case ElementOp::kSub:
      return e - x;
    case ElementOp::kRSub:
      return x - e;
    case ElementOp::kMul:
      return e * x;
    case ElementOp::kOr:
    case ElementOp::kXor:
      if constexpr (P::kIsBinary) {
        return op == ElementOp::kOr ? (e | x) : (e ^ x);
      }
      break;
  }
  throw std::logic_error("operation not defined for this polynomial kind");
}

template <class P>
void ApplyInPlace(P& e, const P& x, ElementOp op) {
  switch (op) {
    case ElementOp::kAdd:
      e += x;
      return;
    case ElementOp::kSub:
      e -= x;
      return;
    case ElementOp::kRSub:
      e = x - e;
      return;
    case ElementOp::kMul:
      e *= x;
      return;
    case ElementOp::kOr:
    case ElementOp::kXor:
      if constexpr (P::kIsBinary) {
        if (op == ElementOp::kOr) {
          e.OrAssign(x);
        } else {
          e.XorAssign(x);
        }
        return;
      }
      break;
  }
  throw std::logic_error("operation not defined for this polynomial kind");
}

// Element operation with a fixed operand, specialised where the operand is a
// number (the result is the same as the general polynomial operation).
template <class P>
struct ScalarOp {
  using C = typename P::Coef;
  const P& x;
  ElementOp op;
  std::optional<C> number = ConstantOf(x);

  P operator()(const P& e) const {
    if (number) {
      switch (op) {
        case ElementOp::kAdd:
          return e + *number;
        case ElementOp::kSub:
          return e - *number;
        case ElementOp::kMul:
          if constexpr (P::kIsInteger) {
            return e * *number;
          } else {
            return e * static_cast<double>(*number);
          }
        default:
          break;
      }
    }
    return Apply(e, x, op);
  }
  void InPlace(P& e) const {
    if (number) {
      switch (op) {
        case ElementOp::kAdd:
          e += *number;
          return;
        case ElementOp::kSub:
          e -= *number;
          return;
        case ElementOp::kMul:
          e *= *number;
          return;
        default:
          break;
      }
    }
    ApplyInPlace(e, x, op);
  }
};

template <class P, class Fn>
PolyArray<P> MapInto(StridedRef<const P> a, Fn&& fn) {
  std::vector<P> out;
  out.reserve(a.size());
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) { out.push_back(fn(a.first[o])); });
  return PolyArray<P>(ArrayShape(a.shape.begin(), a.shape.end()), std::move(out));
}

template <class P, class T, class Fn>
PolyArray<P> Broadcast(StridedRef<const P> a, StridedRef<const T> b, Fn&& fn) {
  ArrayShape shape = BroadcastShapes(a.shape, b.shape);
  const ArrayStrides sa = BroadcastStrides(a.shape, a.strides, shape);
  const ArrayStrides sb = BroadcastStrides(b.shape, b.strides, shape);
  std::vector<P> out;
  out.reserve(ShapeSize(shape));
  ForEachOffset2(shape, sa, sb, [&](std::int64_t oa, std::int64_t ob) { out.push_back(fn(a.first[oa], b.first[ob])); });
  return PolyArray<P>(std::move(shape), std::move(out));
}

// Writes fn(element, operand element) into self, which must already have the
// broadcast shape. The results are complete before self changes when the
// operand shares elements with self.
template <class P, class T, class Fn, class FnInPlace>
void BroadcastInPlace(StridedRef<P> self, StridedRef<const T> b, Fn&& fn, FnInPlace&& in_place) {
  const ArrayShape shape = BroadcastShapes(self.shape, b.shape);
  if (!std::equal(shape.begin(), shape.end(), self.shape.begin(), self.shape.end())) {
    throw std::invalid_argument(std::string(kInPlaceShapeMessage) + ShapeText(self.shape) + " to " +
                                ShapeText(shape));
  }
  const ArrayStrides sb = BroadcastStrides(b.shape, b.strides, shape);
  if constexpr (std::is_same_v<T, P>) {
    // Integer coefficients can overflow midway: the results are then
    // complete before self changes, so a refused call changes nothing.
    if (P::kIsInteger || MayOverlap(self, b)) {
      std::vector<P> out;
      out.reserve(self.size());
      ForEachOffset2(shape, self.strides, sb,
                     [&](std::int64_t oa, std::int64_t ob) { out.push_back(fn(self.first[oa], b.first[ob])); });
      auto it = out.begin();
      ForEachOffset(shape, self.strides, [&](std::int64_t o) { self.first[o] = std::move(*it++); });
      return;
    }
  }
  ForEachOffset2(shape, self.strides, sb, [&](std::int64_t oa, std::int64_t ob) { in_place(self.first[oa], b.first[ob]); });
}

template <class C>
void CheckDivisors(const NumberArray<C>& k) {
  for (const C v : k.values) {
    if (v == C{0}) throw ZeroDivisionError(kDivisionByZeroMessage);
  }
}

template <class P>
std::vector<const P*> Elements(StridedRef<const P> a) {
  std::vector<const P*> out;
  out.reserve(a.size());
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) { out.push_back(&a.first[o]); });
  return out;
}

// Product of the values of a term's variables, never wrapping.
template <class K, class Lookup>
std::int32_t TermValue(const K& m, Lookup&& value_of) {
  std::int32_t product = 1;
  for (const Index i : m) {
    if (__builtin_mul_overflow(product, value_of(i), &product)) {
      throw std::overflow_error("product of the solution values does not fit in 32 bits");
    }
  }
  return product;
}

template <class P, class Lookup>
std::vector<typename P::Coef> DecodeWith(StridedRef<const P> a, Lookup&& value_of) {
  using C = typename P::Coef;
  std::vector<C> out;
  out.reserve(a.size());
  // Ctrl-C is looked for between elements, counted by their terms: no
  // element is held across a check, and the caller hands in a layout of its
  // own over a block that no write reaches meanwhile (ArrayRead in the
  // bindings).
  InterruptPoll poll;
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) {
    poll(a.first[o].size() + 1);
    if constexpr (P::kIsInteger) {
      std::int64_t v = 0;
      for (const auto& [m, c] : a.first[o]) {
        if (__builtin_add_overflow(v, std::int64_t{c} * TermValue(m, value_of), &v)) ThrowCoefficientOverflow();
      }
      if (!std::in_range<C>(v)) ThrowCoefficientOverflow();
      out.push_back(static_cast<C>(v));
    } else {
      double v = 0.0;
      for (const auto& [m, c] : a.first[o]) v += c * static_cast<double>(TermValue(m, value_of));
      out.push_back(v);
    }
  });
  return out;
}

// Replaces the elements of self, in row-major order, by those of `values`.
template <class P>
void MoveInto(StridedRef<P> self, PolyArray<P>& values) {
  std::uint64_t i = 0;
  ForEachOffset(self.shape, self.strides, [&](std::int64_t o) { self.first[o] = std::move(values[i++]); });
}

// e / k with a real k: integer variants truncate each quotient toward zero.
template <class P>
P RealQuotient(const P& e, double k) {
  if constexpr (P::kIsInteger) {
    P q;
    q.AssignTruncated(e / k);
    return q;
  } else {
    return e / k;
  }
}

}  // namespace

template <class P>
PolyArray<P> CopyOf(StridedRef<const P> a) {
  return MapInto(a, [](const P& e) { return e; });
}

template <class P>
PolyArray<P> Combine(StridedRef<const P> a, StridedRef<const P> b, ElementOp op) {
  return Broadcast(a, b, [op](const P& x, const P& y) { return Apply(x, y, op); });
}

template <class P>
PolyArray<P> CombineScalar(StridedRef<const P> a, const P& x, ElementOp op) {
  const ScalarOp<P> fn{x, op};
  return MapInto(a, fn);
}

template <class P>
void CombineInPlace(StridedRef<P> self, StridedRef<const P> b, ElementOp op) {
  BroadcastInPlace(
      self, b, [op](const P& x, const P& y) { return Apply(x, y, op); },
      [op](P& x, const P& y) { ApplyInPlace(x, y, op); });
}

template <class P>
void CombineScalarInPlace(StridedRef<P> self, P x, ElementOp op) {
  const ScalarOp<P> fn{x, op};
  if constexpr (P::kIsInteger) {
    // All or nothing: an overflow midway leaves self unchanged.
    PolyArray<P> result = MapInto(StridedRef<const P>(self), fn);
    MoveInto(self, result);
    return;
  }
  ForEachOffset(self.shape, self.strides, [&](std::int64_t o) { fn.InPlace(self.first[o]); });
}

template <class P>
PolyArray<P> Divide(StridedRef<const P> a, typename P::Coef k) {
  if (k == typename P::Coef{0}) throw ZeroDivisionError(kDivisionByZeroMessage);
  return MapInto(a, [k](const P& e) { return e / k; });
}

template <class P>
PolyArray<P> Divide(StridedRef<const P> a, const NumberArray<typename P::Coef>& k) {
  CheckDivisors(k);
  return Broadcast(a, k.Ref(), [](const P& e, typename P::Coef d) { return e / d; });
}

template <class P>
void DivideInPlace(StridedRef<P> self, typename P::Coef k) {
  if (k == typename P::Coef{0}) throw ZeroDivisionError(kDivisionByZeroMessage);
  if constexpr (P::kIsInteger) {
    // All or nothing: an element that cannot be divided (overflow) stops the
    // call before any element has changed.
    PolyArray<P> result = Divide(StridedRef<const P>(self), k);
    MoveInto(self, result);
    return;
  }
  ForEachOffset(self.shape, self.strides, [&](std::int64_t o) { self.first[o] /= k; });
}

template <class P>
void DivideInPlace(StridedRef<P> self, const NumberArray<typename P::Coef>& k) {
  CheckDivisors(k);
  using C = typename P::Coef;
  const ArrayShape shape = BroadcastShapes(self.shape, k.shape);
  if (!std::equal(shape.begin(), shape.end(), self.shape.begin(), self.shape.end())) {
    throw std::invalid_argument(std::string(kInPlaceShapeMessage) + ShapeText(self.shape) + " to " +
                                ShapeText(shape));
  }
  PolyArray<P> result = Broadcast(StridedRef<const P>(self), k.Ref(), [](const P& e, C d) { return e / d; });
  MoveInto(self, result);
}

template <class P>
PolyArray<P> DivideReal(StridedRef<const P> a, double k) {
  if (k == 0.0) throw ZeroDivisionError(kDivisionByZeroMessage);
  if constexpr (P::kIsInteger) {
    // A NaN quotient has no integer to truncate to (not a range problem).
    if (std::isnan(k)) throw std::invalid_argument("integer coefficients cannot be divided by nan");
  }
  return MapInto(a, [k](const P& e) { return RealQuotient(e, k); });
}

template <class P>
void DivideRealInPlace(StridedRef<P> self, double k) {
  if constexpr (P::kIsInteger) {
    PolyArray<P> result = DivideReal(StridedRef<const P>(self), k);
    MoveInto(self, result);
  } else {
    DivideInPlace(self, k);
  }
}

template <class P>
bool PolyEquals(const P& a, const P& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [m, c] : a) {
    auto it = b.terms().find(m);
    if (it == b.terms().end()) return false;
    if constexpr (P::kIsInteger) {
      if (it->second != c) return false;
    } else {
      if (!(std::fabs(it->second - c) <= kZeroTolerance)) return false;
    }
  }
  return true;
}

template <class P>
BoolArray Compare(StridedRef<const P> a, StridedRef<const P> b, bool equal) {
  BoolArray out;
  out.shape = BroadcastShapes(a.shape, b.shape);
  const ArrayStrides sa = BroadcastStrides(a.shape, a.strides, out.shape);
  const ArrayStrides sb = BroadcastStrides(b.shape, b.strides, out.shape);
  out.values.reserve(ShapeSize(out.shape));
  ForEachOffset2(out.shape, sa, sb, [&](std::int64_t oa, std::int64_t ob) {
    out.values.push_back(PolyEquals(a.first[oa], b.first[ob]) == equal ? 1 : 0);
  });
  return out;
}

template <class P>
PolyArray<P> Map(StridedRef<const P> a, UnaryOp op) {
  if (op == UnaryOp::kNegate) return MapInto(a, [](const P& e) { return -e; });
  return MapInto(a, [](const P& e) { return typename P::Coef{1} - e; });
}

template <class P>
PolyArray<P> Power(StridedRef<const P> a, std::int64_t exponent) {
  if (exponent < 0) throw std::invalid_argument(kNegativeExponentMessage);
  return MapInto(a, [exponent](const P& e) { return e.Pow(static_cast<std::uint64_t>(exponent)); });
}

template <class P>
void PowerInPlace(StridedRef<P> self, std::int64_t exponent) {
  PolyArray<P> result = Power(StridedRef<const P>(self), exponent);
  MoveInto(self, result);
}

template <class P>
void Fill(StridedRef<P> region, const P& x) {
  const P value = x;  // x may be an element of the region
  ForEachOffset(region.shape, region.strides, [&](std::int64_t o) { region.first[o] = value; });
}

template <class P>
void AssignBroadcast(StridedRef<P> region, StridedRef<const P> value) {
  if (value.size() == 1) {
    Fill(region, *value.first);
    return;
  }
  if (value.ndim() > region.ndim()) throw std::runtime_error(kBroadcastRankMessage);
  const std::size_t lead = region.ndim() - value.ndim();
  bool writes_nothing = false;
  for (std::size_t k = 0; k < value.ndim(); ++k) {
    const std::uint64_t r = region.shape[lead + k], v = value.shape[k];
    if (v == r || v == 1) continue;
    if (r == 1 && v == 0) {
      writes_nothing = true;
      continue;
    }
    throw std::runtime_error(kBroadcastMessage);
  }
  if (writes_nothing) return;
  const ArrayStrides sv = BroadcastStrides(value.shape, value.strides, region.shape);
  std::vector<P> values;
  values.reserve(region.size());
  ForEachOffset2(region.shape, region.strides, sv, [&](std::int64_t, std::int64_t ov) { values.push_back(value.first[ov]); });
  auto it = values.begin();
  ForEachOffset(region.shape, region.strides, [&](std::int64_t o) { region.first[o] = std::move(*it++); });
}

template <class P>
P SumAll(StridedRef<const P> a) {
  // Room for every term at once: the map is not rebuilt while it grows.
  std::uint64_t terms = 0;
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) { terms += a.first[o].size(); });
  PolySum<P> acc;
  acc.Reserve(terms);
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) { acc += a.first[o]; });
  return std::move(acc).Take();
}

template <class P>
PolyArray<P> SumAxes(StridedRef<const P> a, std::span<const std::uint64_t> axes) {
  ArrayShape kept;
  std::vector<bool> summed(a.ndim(), false);
  for (const auto ax : axes) summed[ax] = true;
  for (std::size_t k = 0; k < a.ndim(); ++k) {
    if (!summed[k]) kept.push_back(a.shape[k]);
  }
  PolyArray<P> result(kept);
  ArrayStrides target(a.ndim(), 0);
  for (std::size_t k = 0, j = 0; k < a.ndim(); ++k) {
    if (!summed[k]) target[k] = result.strides()[j++];
  }
  std::vector<PolySum<P>> sums(result.size());
  ForEachOffset2(a.shape, a.strides, target, [&](std::int64_t oa, std::int64_t ot) { sums[ot] += a.first[oa]; });
  P* out = result.data();
  for (std::uint64_t k = 0; k < sums.size(); ++k) out[k] = std::move(sums[k]).Take();
  return result;
}

namespace {

// How much room one step of an OR or XOR fold reserves at most, in terms of
// its operands' size: enough for an operand of a few terms, not the product
// bound of two long ones (which mostly overlap).
constexpr std::size_t kFoldReserveFactor = 8;

// One step of the union (OR) or symmetric difference (XOR) of an array's
// elements: acc + (1 - acc) x or acc + (1 - 2 acc) x, merged term by term
// (integer sums exact in 64 bits, checked once at the end). The result is
// built in a table reserved for all its terms: a table that grows rehashes
// everything it holds in one go, and at millions of terms that kept Ctrl-C
// waiting for a second and more. Ctrl-C is looked at every 2^14 terms.
template <class P>
P SetFoldStep(const P& acc, const P& given_x, SetOp op) {
  using K = typename P::Key;
  using C = typename P::Coef;
  using W = std::conditional_t<std::is_integral_v<C>, std::int64_t, C>;
  using Table = typename P::TermMap::Table;
  CheckSetResultBudget(acc, given_x);
  const std::size_t grown = (acc.size() + 1) * given_x.size() + acc.size();
  // x is an element of the array being folded; acc is the fold's own.
  std::optional<P> keep;
  const P& x = Steady(given_x, keep, grown);
  const std::size_t room = grown <= kFoldReserveFactor * (acc.size() + x.size() + 1) ? grown : 0;
  const W scale = op == SetOp::kUnion ? W{-1} : W{-2};
  std::unique_ptr<KeyArena> keys;
  if (grown >= kArenaTerms) keys = std::make_unique<KeyArena>();
  const auto copy = [&](const K& m) { return keys ? K::CopyIn(m, *keys) : K(m); };
  const auto product = [&](const K& a, const K& b) { return keys ? K::ProductIn(a, b, *keys) : a * b; };
  // A key that merged into a term already there (or was zero) is left as it
  // was, and its list, the arena's latest, goes back; a term that cancels
  // stays as a zero until the end of the step, so a key that comes back
  // finds it. The arena then holds one list per key the step meets, not one
  // per product.
  std::size_t cancelled = 0;
  const auto merge_into = [&](auto& map, K&& key, auto v) {
    const detail::Merged did = detail::MergeTerm<false, true>(map, std::move(key), v);
    if (did == detail::Merged::kInserted) return;
    if (did == detail::Merged::kCancelled) ++cancelled;
    if (keys) key.GiveBackTo(*keys);
  };
  InterruptPoll poll;
  // The terms of x (the constant 1 times x), of -scale acc x, then of acc.
  const auto fold = [&](auto&& merge) {
    for (const auto& [m2, c2] : x) merge(copy(m2), static_cast<W>(c2));
    for (const auto& [m1, c1] : acc) {
      const W c = scale * static_cast<W>(c1);
      for (const auto& [m2, c2] : x) {
        if constexpr (std::is_integral_v<C>) {
          W v = 0;
          if (__builtin_mul_overflow(c, static_cast<W>(c2), &v)) ThrowCoefficientOverflow();
          merge(product(m1, m2), v);
        } else {
          merge(product(m1, m2), c * c2);
        }
      }
    }
    for (const auto& [m1, c1] : acc) merge(copy(m1), static_cast<W>(c1));
  };
  Table t;
  if constexpr (std::is_integral_v<C>) {
    boost::unordered_flat_map<K, std::int64_t, MonomialHasher, std::equal_to<K>,
                              TableAllocator<std::pair<const K, std::int64_t>>>
        sums;
    try {
      sums.reserve(room);
      fold([&](K&& key, std::int64_t v) {
        poll();
        merge_into(sums, std::move(key), v);
      });
      t.reserve(sums.size());
      for (auto& [m, v] : sums) {
        poll();
        if (v == 0) continue;
        if (!std::in_range<C>(v)) ThrowCoefficientOverflow();
        // The sums go afterwards: their keys move over.
        t.try_emplace(std::move(const_cast<K&>(m)), static_cast<C>(v));
      }
    } catch (...) {
      Release(std::move(sums), std::move(t), std::move(keys));
      throw;
    }
    Release(std::move(sums));
  } else {
    try {
      t.reserve(room);
      fold([&](K&& key, double v) {
        poll();
        merge_into(t, std::move(key), v);
      });
      if (cancelled != 0) boost::unordered::erase_if(t, [](const auto& e) { return e.second == 0; });
      t.rehash(0);  // room far beyond the terms given back
    } catch (...) {
      Release(std::move(t), std::move(keys));
      throw;
    }
  }
  return Adopt<P>(std::move(t), std::move(keys), acc.symbol());
}

}  // namespace

// The folds check for Ctrl-C between their steps, each counted by its work
// (a sum after each operand it adds), and within a long step. They read the
// elements as core/interrupt.hpp asks of a polling loop, whether or not the
// caller refuses writes to them meanwhile (the bindings refuse them for an
// array or a view): a step reads its element after the check before it, and
// through a copy where it checks within itself; the elements of a pair sum,
// each read in many steps, are copied before the first. An interrupted fold
// gives its tables back apart (Release).
template <class P>
P Reduce(StridedRef<const P> a, SetOp op) {
  const std::vector<const P*> items = Elements(a);
  P acc;
  PolySum<P> sum;
  InterruptPoll poll;
  try {
    switch (op) {
      case SetOp::kSum:
        sum.AddAll(items);
        return std::move(sum).Take();
      case SetOp::kPairSum: {
        std::vector<P> values;
        values.reserve(items.size());
        for (const P* x : items) values.push_back(*x);
        for (std::size_t i = 0; i + 1 < values.size(); ++i) {
          for (std::size_t j = i + 1; j < values.size(); ++j) sum.AddProduct(values[i], values[j]);
        }
        return std::move(sum).Take();
      }
      case SetOp::kProduct:
      case SetOp::kIntersection:
        if constexpr (P::kIsInteger) {
          // A partial product may leave 32 bits and the total come back.
          sum.AddProduct(items);
          return std::move(sum).Take();
        }
        acc += typename P::Coef{1};
        for (const P* x : items) {
          poll(detail::ProductSteps(acc, *x));
          P next = acc * *x;
          Release(std::move(acc));
          acc = std::move(next);
        }
        return acc;
      case SetOp::kUnion:
      case SetOp::kSymmetricDifference:
        if constexpr (P::kIsBinary) {
          CheckSetFoldBudget<P>(items);
          for (const P* x : items) {
            poll(acc.size() + x->size() + 1);
            P next = SetFoldStep(acc, *x, op);
            Release(std::move(acc));
            acc = std::move(next);
          }
          return acc;
        }
        break;
    }
  } catch (...) {
    Release(std::move(acc), std::move(sum));
    throw;
  }
  throw std::logic_error("operation not defined for this polynomial kind");
}

template <class P>
PolyArray<P> Diagonal(StridedRef<const P> a, std::int32_t offset, std::uint64_t axis1, std::uint64_t axis2) {
  if (a.ndim() < 2) throw std::runtime_error("diagonal requires an array of at least two dimensions");
  if (axis1 >= a.ndim() || axis2 >= a.ndim()) throw std::runtime_error("axis is no within shape dimension.");
  if (axis1 == axis2) throw std::runtime_error("axis1 and axis2 cannot be the same");
  std::int64_t d1 = static_cast<std::int64_t>(a.shape[axis1]);
  std::int64_t d2 = static_cast<std::int64_t>(a.shape[axis2]);
  if (offset >= 0) {
    d2 -= offset;
  } else {
    d1 += offset;
  }
  const std::int64_t length = std::max<std::int64_t>(0, std::min(d1, d2));
  ArrayShape shape;
  ArrayStrides strides;
  for (std::size_t k = 0; k < a.ndim(); ++k) {
    if (k == axis1 || k == axis2) continue;
    shape.push_back(a.shape[k]);
    strides.push_back(a.strides[k]);
  }
  shape.push_back(static_cast<std::uint64_t>(length));
  strides.push_back(a.strides[axis1] + a.strides[axis2]);
  const P* first = a.first;
  if (length > 0) first += offset >= 0 ? offset * a.strides[axis2] : -std::int64_t{offset} * a.strides[axis1];
  return CopyOf(StridedRef<const P>{first, shape, strides});
}

template <class P>
PolyArray<P> Roll(StridedRef<const P> a, std::int64_t shift) {
  PolyArray<P> out = CopyOf(a);
  const auto n = static_cast<std::int64_t>(out.size());
  if (n == 0) return out;
  const std::int64_t s = ((shift % n) + n) % n;
  std::rotate(out.data(), out.data() + (n - s), out.data() + n);
  return out;
}

template <class P>
PolyArray<P> Roll(StridedRef<const P> a, std::int64_t shift, std::int32_t axis) {
  const auto ndim = static_cast<std::int64_t>(a.ndim());
  std::int64_t ax = axis < 0 ? axis + ndim : axis;
  if (ax < 0 || ax >= ndim) throw std::runtime_error("axis is no within shape dimension.");
  PolyArray<P> src = CopyOf(a);
  const auto length = static_cast<std::int64_t>(a.shape[ax]);
  if (src.size() == 0 || length == 0) return src;
  const std::int64_t s = ((shift % length) + length) % length;
  std::uint64_t outer = 1, inner = 1;
  for (std::int64_t k = 0; k < ax; ++k) outer *= a.shape[k];
  for (std::int64_t k = ax + 1; k < ndim; ++k) inner *= a.shape[k];
  std::vector<P> out;
  out.reserve(src.size());
  for (std::uint64_t o = 0; o < outer; ++o) {
    for (std::int64_t k = 0; k < length; ++k) {
      const std::uint64_t from = (o * length + static_cast<std::uint64_t>((k - s + length) % length)) * inner;
      for (std::uint64_t r = 0; r < inner; ++r) out.push_back(std::move(src[from + r]));
    }
  }
  return PolyArray<P>(src.shape(), std::move(out));
}

template <class P>
PolyArray<P> Reshape(StridedRef<const P> a, std::span<const std::int32_t> extents) {
  ArrayShape shape = ReshapeExtents(a.size(), extents);
  PolyArray<P> out = CopyOf(a);
  out.SetShape(std::move(shape));
  return out;
}

template <class P>
typename P::Coef PolyNumber(const P& p) {
  if (auto c = ConstantOf(p)) return *c;
  throw std::bad_cast();
}

template <class P>
std::vector<typename P::Coef> ToNumbers(StridedRef<const P> a) {
  std::vector<typename P::Coef> out;
  out.reserve(a.size());
  // As DecodeWith: a check between elements, over the caller's own layout.
  InterruptPoll poll;
  ForEachOffset(a.shape, a.strides, [&](std::int64_t o) {
    poll();
    out.push_back(PolyNumber(a.first[o]));
  });
  return out;
}

template <class P>
std::vector<typename P::Coef> DecodeValues(StridedRef<const P> a, const IndexValueMap& solution,
                                           std::int32_t fallback) {
  return DecodeWith(a, [&](Index i) {
    auto it = solution.find(i);
    return it == solution.end() ? fallback : it->second;
  });
}

template <class P>
std::vector<typename P::Coef> DecodeValues(StridedRef<const P> a, std::span<const std::int32_t> solution,
                                           std::int32_t fallback) {
  return DecodeWith(a, [&](Index i) { return i < solution.size() ? solution[i] : fallback; });
}

template <class P>
PolyArray<P> DecodePartial(StridedRef<const P> a, const IndexValueMap& solution) {
  return MapInto(a, [&](const P& e) { return e.Substitute(solution); });
}

template <class P>
std::string ToText(StridedRef<const P> a) {
  const std::uint64_t n = a.size();
  if (n == 0) return "[]";
  const std::size_t ndim = a.ndim();
  const bool shorten = n > 1000;
  // Indices visited on each axis.
  std::vector<std::vector<std::uint64_t>> visit(ndim);
  for (std::size_t k = 0; k < ndim; ++k) {
    const std::uint64_t e = a.shape[k];
    if (shorten && e > 6) {
      visit[k] = {0, 1, 2, e - 3, e - 2, e - 1};
    } else {
      visit[k].resize(e);
      std::iota(visit[k].begin(), visit[k].end(), 0);
    }
  }
  std::vector<std::string> texts;
  std::vector<std::size_t> pos(ndim, 0);
  while (true) {
    std::int64_t off = 0;
    for (std::size_t k = 0; k < ndim; ++k) off += static_cast<std::int64_t>(visit[k][pos[k]]) * a.strides[k];
    texts.push_back(ToString(a.first[off]));
    std::size_t k = ndim;
    while (k > 0 && ++pos[k - 1] == visit[k - 1].size()) pos[--k] = 0;
    if (k == 0) break;
  }
  std::size_t width = 0;
  for (const auto& t : texts) width = std::max(width, t.size());
  if (width > 20) width = 0;
  const std::size_t per_line = 75 / (width + 2);
  std::string out;
  std::size_t next = 0;
  auto write = [&](auto&& self, std::size_t k) -> void {
    if (k == ndim) {
      const std::string& t = texts[next++];
      if (t.size() < width) out.append(width - t.size(), ' ');
      out += t;
      return;
    }
    const std::uint64_t e = a.shape[k];
    const bool last = k + 1 == ndim;
    const std::string indent(k + 1, ' ');
    out += '[';
    std::size_t c = 0;
    for (std::uint64_t i = 0; i + 1 < e; ++i, ++c) {
      if (shorten && e > 6 && i == 3) {
        out += "..., ";
        if (!last) {
          out += '\n';
          out += indent;
          c = 0;
        }
        i = e - 3;
      }
      if (last && c == per_line) {
        out += '\n';
        out += indent;
        c = 0;
      }
      self(self, k + 1);
      out += ',';
      if (last) {
        out += ' ';
      } else {
        out += '\n';
        out += indent;
      }
    }
    if (last && c == per_line) {
      out += '\n';
      out += indent;
    }
    self(self, k + 1);
    out += ']';
  };
  write(write, 0);
  return out;
}

namespace {
// Where einsum sums the products of one output element when coefficients are
// real: the table a PolySum's polynomial would hold, filled by the same
// merges in the same order, but reached directly instead of through the
// polynomial's members (integer coefficients keep PolySum, for its sums in
// 64 bits).
template <class P>
class TableSum {
 public:
  using K = typename P::Key;
  using C = typename P::Coef;
  using Wide = C;
  using Table = typename P::TermMap::Table;

  void Reserve(std::size_t n) { table_.reserve(n); }
  const Table& terms() const noexcept { return table_; }
  void AddWideTerm(K&& m, C c) { detail::MergeTerm(table_, std::move(m), c); }
  void AddProduct(std::span<const P* const> factors) {
    const P product = detail::ProductOf(factors);
    ForEachTermAhead(table_, product.terms(), [this](const auto& t) { detail::MergeTerm(table_, t.first, t.second); });
  }
  P Take() && {
    P out;
    out.AdoptTable(std::move(table_), nullptr);
    return out;
  }

 private:
  Table table_;
};
}  // namespace

template <class P>
PolyArray<P> EinsteinSum(const std::string& subscripts, std::span<const StridedRef<const P>> operands) {
  const std::size_t arrow = subscripts.find("->");
  const std::string input = subscripts.substr(0, arrow);
  const std::string output = arrow == std::string::npos ? std::string() : subscripts.substr(arrow + 2);
  {
    std::string sorted = output;
    std::sort(sorted.begin(), sorted.end());
    auto dup = std::adjacent_find(sorted.begin(), sorted.end());
    if (dup != sorted.end()) {
      throw std::invalid_argument(std::string("einstein sum subscripts string includes output subscript '") + *dup +
                                  "' multiple times");
    }
  }
  struct Label {
    char name;
    std::uint64_t extent;
  };
  // Output labels first, then the summed ones; a label's position in this
  // list is the index of its running counter.
  std::vector<Label> labels;
  for (const char c : output) labels.push_back({c, 0});
  const std::size_t n_out = labels.size();
  auto find = [&](char c) -> std::size_t {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i].name == c) return i;
    }
    return labels.size();
  };
  for (const char c : input) {
    if (c != ',' && find(c) == labels.size()) labels.push_back({c, 0});
  }
  constexpr const char* kRank = "dimension of array does not match the number of indices in equation";
  constexpr const char* kExtent = "operands could not be broadcast together with remapped shapes";
  // Per operand: (stride, label) of each axis, the strides those of the
  // packed copy below (row-major, dense).
  std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> refs;
  std::size_t group_start = 0;
  while (true) {
    const std::size_t comma = input.find(',', group_start);
    const std::string group =
        input.substr(group_start, comma == std::string::npos ? std::string::npos : comma - group_start);
    const std::size_t k = refs.size();
    if (k >= operands.size()) {
      throw std::invalid_argument("fewer operands provided to einstein sum function than specified in the subscripts string");
    }
    const StridedRef<const P>& op = operands[k];
    refs.emplace_back();
    for (std::size_t l = 0; l < group.size(); ++l) {
      if (l >= op.ndim()) throw std::invalid_argument(kRank);
      const std::uint64_t e = op.shape[l];
      if (e == 0) throw std::invalid_argument(kExtent);
      Label& label = labels[find(group[l])];
      if (label.extent != 0 && label.extent != e) throw std::invalid_argument(kExtent);
      label.extent = e;
      std::int64_t dense = 1;
      for (std::size_t m = l + 1; m < op.ndim(); ++m) dense *= static_cast<std::int64_t>(op.shape[m]);
      refs[k].emplace_back(dense, find(group[l]));
    }
    if (group.size() < op.ndim()) throw std::invalid_argument(kRank);
    if (comma == std::string::npos) break;
    group_start = comma + 1;
  }
  if (refs.size() < operands.size()) {
    throw std::invalid_argument("more operands provided to einstein sum function than specified in the subscripts string");
  }
  ArrayShape shape;
  for (std::size_t i = 0; i < n_out; ++i) shape.push_back(labels[i].extent);
  PolyArray<P> result(shape);
  if (result.size() == 0) return result;
  std::uint64_t combos = 1;
  for (std::size_t i = n_out; i < labels.size(); ++i) combos *= labels[i].extent;
  using K = typename P::Key;
  using C = typename P::Coef;
  // Every operand is read once into a dense row-major copy: a number or a
  // single term is held by value (key and coefficient), so the n-fold loop
  // below reads compact arrays instead of one hash table per element;
  // elements of several terms are referred to.
  struct Packed {
    K key{};
    C coef{};
    std::uint8_t terms = 0;  // 0, 1, or 2 for "several: see poly"
    const P* poly = nullptr;
  };
  std::vector<std::vector<Packed>> packed(operands.size());
  bool all_single = true;  // every element of every operand a number or a single term
  for (std::size_t k = 0; k < operands.size(); ++k) {
    const StridedRef<const P>& op = operands[k];
    packed[k].reserve(op.size());
    ForEachOffset(op.shape, op.strides, [&](std::int64_t o) {
      const P& e = op.first[o];
      Packed& slot = packed[k].emplace_back();
      slot.poly = &e;
      if (e.size() == 1) {
        const auto& [m, c] = *e.begin();
        slot.key = m;
        slot.coef = c;
        slot.terms = 1;
      } else {
        slot.terms = e.empty() ? 0 : 2;
      }
      all_single &= slot.terms <= 1;
    });
  }
  // Each operand's offset is kept up to date as the label counters run: a
  // label's step moves it by the summed strides of the operand's axes with
  // that label, and a counter's wrap moves it back.
  const std::size_t n_ops = operands.size();
  const std::size_t n_labels = labels.size();
  std::vector<std::int64_t> step(n_ops * n_labels, 0);
  for (std::size_t k = 0; k < n_ops; ++k) {
    for (const auto& [stride, label] : refs[k]) step[label * n_ops + k] += stride;
  }
  std::vector<std::uint64_t> idx(n_labels, 0);
  std::vector<std::int64_t> offset(n_ops, 0);
  // Moves counter i one on (true) or wraps it to 0 (false, the next counter
  // to the left moves then).
  const auto advance = [&](std::size_t i) {
    const std::int64_t* st = &step[i * n_ops];
    if (++idx[i] < labels[i].extent) {
      for (std::size_t k = 0; k < n_ops; ++k) offset[k] += st[k];
      return true;
    }
    const auto back = static_cast<std::int64_t>(labels[i].extent - 1);
    for (std::size_t k = 0; k < n_ops; ++k) offset[k] -= st[k] * back;
    idx[i] = 0;
    return false;
  };
  std::vector<const Packed*> factors(n_ops);
  std::vector<const P*> polys(n_ops);
  std::vector<const Packed*> bases(n_ops);
  for (std::size_t k = 0; k < n_ops; ++k) bases[k] = packed[k].data();
  // Products of integer coefficients are formed exactly in 64 bits and summed
  // so: only a total that leaves 32 bits is refused.
  using Target = std::conditional_t<P::kIsInteger, PolySum<P>, TableSum<P>>;
  using WideC = typename Target::Wide;
  const std::uint64_t total = result.size();
  // Room for one term per product up front (growing the table step by step
  // would move every term several times); a sum that collapses to far fewer
  // terms gives the room back afterwards.
  const std::uint64_t room = std::min<std::uint64_t>(combos, std::uint64_t{1} << 22);
  InterruptPoll poll;
  // Products of single terms go through a window that announces their places
  // in a large target table ahead of their merges (same merges, same order).
  MergeWindow<K, WideC> window;
  const Packed** const factor = factors.data();
  const Packed* const* const base = bases.data();
  const std::int64_t* const at = offset.data();
  for (std::uint64_t r = 0; r < total; ++r) {
    Target target;
    target.Reserve(static_cast<std::size_t>(room));
    const bool ahead = WorthPrefetching(target.terms(), static_cast<std::size_t>(room));
    const auto merge = [&target](K&& m, WideC c) { target.AddWideTerm(std::move(m), c); };
    for (std::uint64_t s = 0; s < combos; ++s) {
      poll();
      bool single_terms = all_single;
      for (std::size_t k = 0; k < n_ops; ++k) factor[k] = base[k] + at[k];
      if (!single_terms) {
        single_terms = true;
        for (std::size_t k = 0; k < n_ops; ++k) single_terms &= factor[k]->terms <= 1;
      }
      if (single_terms) {
        // Numbers and variables: the product is one term, formed step by step
        // exactly as One() * f0 * f1 * ... would be (same key and coefficient
        // order, same zero rule and overflow check), without a table per step.
        K key{};
        WideC coef{1};
        bool zero = false;
        for (const Packed* f : factors) {
          if (f->terms == 0) {
            zero = true;
            break;
          }
          coef = detail::CheckedMul<WideC>(coef, static_cast<WideC>(f->coef));
          if (IsZeroCoef(coef)) {
            zero = true;
            break;
          }
          if (!f->key.empty()) key = key.empty() ? f->key : key * f->key;
        }
        if (!zero) {
          if (ahead) {
            window.Push(target.terms(), std::move(key), coef, merge);
          } else {
            target.AddWideTerm(std::move(key), coef);
          }
        }
      } else {
        window.Flush(merge);
        for (std::size_t k = 0; k < n_ops; ++k) polys[k] = factors[k]->poly;
        target.AddProduct(polys);
      }
      for (std::size_t i = n_labels; i-- > n_out && !advance(i);) {
      }
    }
    window.Flush(merge);
    P& sum = result[r];
    sum = std::move(target).Take();
    if (sum.size() < room / 4) sum.ShrinkToFit();
    for (std::size_t i = n_out; i-- > 0 && !advance(i);) {
    }
  }
  return result;
}

template <class P>
PolyArray<P> VariableArray(ArrayShape shape, Index first) {
  const std::uint64_t n = ShapeSize(shape);
  std::vector<P> out(n);
  using K = typename P::Key;
  for (std::uint64_t i = 0; i < n; ++i) out[i].AddTerm(K{static_cast<Index>(first + i)}, typename P::Coef{1});
  return PolyArray<P>(std::move(shape), std::move(out));
}

#define LIBSORN_POLY_ARRAY_INSTANTIATE(P)                                                              \
  template class PolyArray<P>;                                                                         \
  template PolyArray<P> CopyOf(StridedRef<const P>);                                                   \
  template PolyArray<P> Combine(StridedRef<const P>, StridedRef<const P>, ElementOp);                  \
  template PolyArray<P> CombineScalar(StridedRef<const P>, const P&, ElementOp);                       \
  template void CombineInPlace(StridedRef<P>, StridedRef<const P>, ElementOp);                         \
  template void CombineScalarInPlace(StridedRef<P>, P, ElementOp);                                     \
  template PolyArray<P> Divide(StridedRef<const P>, P::Coef);                                          \
  template PolyArray<P> Divide(StridedRef<const P>, const NumberArray<P::Coef>&);                      \
  template void DivideInPlace(StridedRef<P>, P::Coef);                                                 \
  template void DivideInPlace(StridedRef<P>, const NumberArray<P::Coef>&);                             \
  template PolyArray<P> DivideReal(StridedRef<const P>, double);                                       \
  template void DivideRealInPlace(StridedRef<P>, double);                                              \
  template BoolArray Compare(StridedRef<const P>, StridedRef<const P>, bool);                          \
  template bool PolyEquals(const P&, const P&);                                                        \
  template PolyArray<P> Map(StridedRef<const P>, UnaryOp);                                             \
  template PolyArray<P> Power(StridedRef<const P>, std::int64_t);                                      \
  template void PowerInPlace(StridedRef<P>, std::int64_t);                                             \
  template void Fill(StridedRef<P>, const P&);                                                         \
  template void AssignBroadcast(StridedRef<P>, StridedRef<const P>);                                   \
  template P SumAll(StridedRef<const P>);                                                              \
  template PolyArray<P> SumAxes(StridedRef<const P>, std::span<const std::uint64_t>);                  \
  template P Reduce(StridedRef<const P>, SetOp);                                                       \
  template PolyArray<P> Diagonal(StridedRef<const P>, std::int32_t, std::uint64_t, std::uint64_t);     \
  template PolyArray<P> Roll(StridedRef<const P>, std::int64_t);                                       \
  template PolyArray<P> Roll(StridedRef<const P>, std::int64_t, std::int32_t);                         \
  template PolyArray<P> Reshape(StridedRef<const P>, std::span<const std::int32_t>);                   \
  template P::Coef PolyNumber(const P&);                                                               \
  template std::vector<P::Coef> ToNumbers(StridedRef<const P>);                                        \
  template std::vector<P::Coef> DecodeValues(StridedRef<const P>, const IndexValueMap&, std::int32_t); \
  template std::vector<P::Coef> DecodeValues(StridedRef<const P>, std::span<const std::int32_t>, std::int32_t); \
  template PolyArray<P> DecodePartial(StridedRef<const P>, const IndexValueMap&);                      \
  template std::string ToText(StridedRef<const P>);                                                    \
  template PolyArray<P> EinsteinSum(const std::string&, std::span<const StridedRef<const P>>);         \
  template PolyArray<P> VariableArray(ArrayShape, Index);

LIBSORN_POLY_ARRAY_INSTANTIATE(BinaryPoly)
LIBSORN_POLY_ARRAY_INSTANTIATE(BinaryIntPoly)
LIBSORN_POLY_ARRAY_INSTANTIATE(IsingPoly)
LIBSORN_POLY_ARRAY_INSTANTIATE(IsingIntPoly)

}  // namespace libsorn
