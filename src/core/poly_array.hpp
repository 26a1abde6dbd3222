#pragma once
// n-dimensional arrays of polynomials and strided views of them.
//
//   PolyArray<P>        owns its elements, row-major. The element block is
//                       allocated once, when the array is made, and never
//                       replaced or resized afterwards: a reference to an
//                       element stays valid for as long as the block lives.
//                       Only the shape can change in place (same count).
//   PolyView<P>         shape, strides and offset counted in elements of the
//                       base block, plus a shared handle to that block. A
//                       view of a view refers to the block directly, so no
//                       view depends on its parent staying alive.
//   LeveledView<P, L>   PolyView tagged with its nesting level (1 to 3); the
//                       tag only tells the bindings which class to use.
//
// Every operation below reads its operands through StridedRef, a non-owning
// description (first element, shape, strides) that an array and a view both
// give, so one implementation serves both and all four variants. The
// operations are explicitly instantiated in poly_array.cpp.
//
// Strides are signed element counts; an axis of extent 1 has stride 0, so
// equal layouts compare equal whatever the unit axes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/poly.hpp"

namespace libsorn {

using ArrayShape = std::vector<std::uint64_t>;
using ArrayStrides = std::vector<std::int64_t>;

inline constexpr const char* kBroadcastMessage =
    "Incompatible dimension of arrays, compile in DEBUG for more info";
inline constexpr const char* kBroadcastRankMessage =
    "Broadcast shape has fewer elements than original expression.";
inline constexpr const char* kViewTooDeepMessage = "Nested array view too deep";
inline constexpr const char* kArrayTooBigMessage =
    "array too big: the product of its extents does not fit in 63 bits";
inline constexpr const char* kInPlaceShapeMessage =
    "in-place operation would change the shape of the array from ";
inline constexpr const char* kNegativeExponentMessage =
    "exponent value must be greater than or equal to 0";

// Number of elements of a shape (1 without axes). A product of the non-zero
// extents above 2^63 - 1 raises std::length_error before anything is
// allocated, also when another extent is zero; so does RowMajorStrides.
std::uint64_t ShapeSize(std::span<const std::uint64_t> shape);
// Row-major strides in elements; 0 for an axis of extent 1.
ArrayStrides RowMajorStrides(std::span<const std::uint64_t> shape);
// NumPy's broadcasting rule; std::runtime_error(kBroadcastMessage) otherwise.
ArrayShape BroadcastShapes(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
// In-place operations on a view never change its shape. Whether an operand
// of shape `operand` leaves anything to write into a view of shape `view`:
// false when their broadcast has no elements where the view has (an operand
// extent 0 against a view extent 1). Extents that do not broadcast raise as
// BroadcastShapes does, before anything else is looked at; then an operand
// of more axes, or one that would stretch a view extent of 1, raises
// std::runtime_error(kBroadcastRankMessage).
bool ViewInPlaceWrites(std::span<const std::uint64_t> view, std::span<const std::uint64_t> operand);
// "(2, 3)"-style text of a shape, for messages.
std::string ShapeText(std::span<const std::uint64_t> shape);

// Layout of a strided region of a block: element (i0, ..., in-1) lies at
// offset + sum(ik * strides[k]).
struct Layout {
  ArrayShape shape;
  ArrayStrides strides;
  std::int64_t offset = 0;
};

// A non-owning strided description of elements of type T (P or const P).
template <class T>
struct StridedRef {
  T* first = nullptr;  // element at multi-index (0, ..., 0); unused when empty
  std::span<const std::uint64_t> shape;
  std::span<const std::int64_t> strides;

  std::size_t ndim() const noexcept { return shape.size(); }
  std::uint64_t size() const noexcept {
    std::uint64_t n = 1;
    for (auto e : shape) n *= e;
    return n;
  }
  // True when the elements lie in row-major order one after another.
  bool IsContiguous() const noexcept {
    std::int64_t expect = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
      if (shape[k] == 0) return true;
      if (shape[k] != 1 && strides[k] != expect) return false;
      expect *= static_cast<std::int64_t>(shape[k]);
    }
    return true;
  }
  operator StridedRef<const T>() const noexcept
    requires(!std::is_const_v<T>)
  {
    return {first, shape, strides};
  }
};

// Visits every element of a shape in row-major order with the offsets into
// one or two strided operands. `fn(offset_a)` / `fn(offset_a, offset_b)`.
template <class Fn>
void ForEachOffset(std::span<const std::uint64_t> shape, std::span<const std::int64_t> sa, Fn&& fn) {
  const std::size_t n = shape.size();
  for (auto e : shape) {
    if (e == 0) return;
  }
  if (n == 0) {
    fn(std::int64_t{0});
    return;
  }
  std::vector<std::uint64_t> idx(n, 0);
  std::int64_t off = 0;
  const std::uint64_t inner = shape[n - 1];
  const std::int64_t inner_stride = sa[n - 1];
  while (true) {
    std::int64_t o = off;
    for (std::uint64_t i = 0; i < inner; ++i, o += inner_stride) fn(o);
    std::size_t k = n - 1;
    while (true) {
      if (k == 0) return;
      --k;
      off += sa[k];
      if (++idx[k] < shape[k]) break;
      off -= sa[k] * static_cast<std::int64_t>(shape[k]);
      idx[k] = 0;
    }
  }
}

template <class Fn>
void ForEachOffset2(std::span<const std::uint64_t> shape, std::span<const std::int64_t> sa,
                    std::span<const std::int64_t> sb, Fn&& fn) {
  const std::size_t n = shape.size();
  for (auto e : shape) {
    if (e == 0) return;
  }
  if (n == 0) {
    fn(std::int64_t{0}, std::int64_t{0});
    return;
  }
  std::vector<std::uint64_t> idx(n, 0);
  std::int64_t oa = 0, ob = 0;
  const std::uint64_t inner = shape[n - 1];
  while (true) {
    std::int64_t a = oa, b = ob;
    for (std::uint64_t i = 0; i < inner; ++i, a += sa[n - 1], b += sb[n - 1]) fn(a, b);
    std::size_t k = n - 1;
    while (true) {
      if (k == 0) return;
      --k;
      oa += sa[k];
      ob += sb[k];
      if (++idx[k] < shape[k]) break;
      oa -= sa[k] * static_cast<std::int64_t>(shape[k]);
      ob -= sb[k] * static_cast<std::int64_t>(shape[k]);
      idx[k] = 0;
    }
  }
}

// Strides with which an operand of shape `from` (strides `strides`) is read
// at every position of the broadcast shape `to`: missing leading axes and
// unit axes get stride 0. `to` must be the broadcast of `from` with something.
ArrayStrides BroadcastStrides(std::span<const std::uint64_t> from, std::span<const std::int64_t> strides,
                              std::span<const std::uint64_t> to);

template <class P>
class PolyArray {
 public:
  using Poly = P;
  using Storage = std::vector<P>;

  // Without axes: one zero polynomial.
  PolyArray() : PolyArray(ArrayShape{}) {}
  // Zero polynomials of the shape.
  explicit PolyArray(ArrayShape shape);
  // The elements in row-major order; their count must match the shape.
  PolyArray(ArrayShape shape, Storage elements);

  PolyArray(const PolyArray& other);  // deep copy
  PolyArray(PolyArray&&) noexcept = default;
  // The element block of an array is never replaced once made.
  PolyArray& operator=(const PolyArray&) = delete;
  PolyArray& operator=(PolyArray&&) = delete;

  const ArrayShape& shape() const noexcept { return shape_; }
  const ArrayStrides& strides() const noexcept { return strides_; }
  std::size_t ndim() const noexcept { return shape_.size(); }
  std::uint64_t size() const noexcept { return storage_->size(); }
  P* data() noexcept { return storage_->data(); }
  const P* data() const noexcept { return storage_->data(); }
  P& operator[](std::uint64_t flat) noexcept { return (*storage_)[flat]; }
  const P& operator[](std::uint64_t flat) const noexcept { return (*storage_)[flat]; }
  const std::shared_ptr<Storage>& storage() const noexcept { return storage_; }

  StridedRef<P> Ref() noexcept { return {data(), shape_, strides_}; }
  StridedRef<const P> Ref() const noexcept { return {data(), shape_, strides_}; }
  Layout GetLayout() const { return {shape_, strides_, 0}; }

  // Gives the array a new shape of the same element count; the elements keep
  // their row-major order and views made earlier keep their own layout.
  void SetShape(ArrayShape shape);

 private:
  ArrayShape shape_;
  ArrayStrides strides_;
  std::shared_ptr<Storage> storage_;
};

template <class P>
class PolyView {
 public:
  using Poly = P;
  using Storage = std::vector<P>;

  PolyView(std::shared_ptr<Storage> storage, Layout layout)
      : storage_(std::move(storage)), layout_(std::move(layout)) {}

  const ArrayShape& shape() const noexcept { return layout_.shape; }
  const ArrayStrides& strides() const noexcept { return layout_.strides; }
  std::int64_t offset() const noexcept { return layout_.offset; }
  std::size_t ndim() const noexcept { return layout_.shape.size(); }
  std::uint64_t size() const noexcept { return ShapeSize(layout_.shape); }
  const std::shared_ptr<Storage>& storage() const noexcept { return storage_; }
  const Layout& GetLayout() const noexcept { return layout_; }

  StridedRef<P> Ref() const noexcept {
    return {storage_->data() + layout_.offset, layout_.shape, layout_.strides};
  }

 private:
  std::shared_ptr<Storage> storage_;
  Layout layout_;
};

template <class P, int kLevel>
class LeveledView : public PolyView<P> {
  static_assert(kLevel >= 1 && kLevel <= 3);

 public:
  static constexpr int level = kLevel;
  explicit LeveledView(PolyView<P> view) : PolyView<P>(std::move(view)) {}
};

// ---- layouts: views are made from a block and a layout ---------------------

// One item of an index expression, already checked against its axis.
struct IndexItem {
  enum class Kind : std::uint8_t { kInteger, kRange, kNewAxis, kEllipsis };
  Kind kind = Kind::kInteger;
  std::int64_t index = 0;  // kInteger: normalised, inside its axis
  std::optional<std::int64_t> start, stop, step;  // kRange, Python meaning

  static IndexItem Integer(std::int64_t i) { return Of(Kind::kInteger, i); }
  static IndexItem Range(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                         std::optional<std::int64_t> step) {
    IndexItem item = Of(Kind::kRange, 0);
    item.start = start;
    item.stop = stop;
    item.step = step;
    return item;
  }
  static IndexItem NewAxis() { return Of(Kind::kNewAxis, 0); }
  static IndexItem Ellipsis() { return Of(Kind::kEllipsis, 0); }

 private:
  static IndexItem Of(Kind kind, std::int64_t index) {
    IndexItem item;
    item.kind = kind;
    item.index = index;
    return item;
  }
};

// Python's slice.indices(): (first, count, step) over an axis of extent n.
struct SliceRange {
  std::int64_t first;
  std::uint64_t count;
  std::int64_t step;
};
SliceRange ResolveSlice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                        std::optional<std::int64_t> step, std::uint64_t n);

// The region that the items select; axes after the last item stay whole.
Layout IndexLayout(const Layout& base, std::span<const IndexItem> items);
// All axes reversed (no permutation) or permuted. A permutation of the wrong
// length, naming an axis outside the array or naming one twice raises
// std::runtime_error.
Layout TransposeLayout(const Layout& base, const std::vector<std::int32_t>* permutation);
// Sub-array of index i along axis 0.
Layout RowLayout(const Layout& base, std::uint64_t i);

// ---- element-wise operations -------------------------------------------------

enum class ElementOp : std::uint8_t {
  kAdd,   // e + x
  kSub,   // e - x
  kRSub,  // x - e
  kMul,   // e * x (logical AND of binary polynomials too)
  kOr,    // e | x (binary only)
  kXor,   // e ^ x (binary only)
};

// A row-major copy of the elements.
template <class P>
PolyArray<P> CopyOf(StridedRef<const P> a);

// Broadcast combination into a new array.
template <class P>
PolyArray<P> Combine(StridedRef<const P> a, StridedRef<const P> b, ElementOp op);
// Every element combined with one polynomial.
template <class P>
PolyArray<P> CombineScalar(StridedRef<const P> a, const P& x, ElementOp op);
// In place. The broadcast shape must be self's own (std::invalid_argument
// otherwise, self unchanged); the result is complete before self changes,
// so b may share elements with self.
template <class P>
void CombineInPlace(StridedRef<P> self, StridedRef<const P> b, ElementOp op);
// In place with one polynomial, taken by value: an operand that is itself an
// element of self is read once, before any element changes.
template <class P>
void CombineScalarInPlace(StridedRef<P> self, P x, ElementOp op);

// Division of every element by numbers of the coefficient type. A zero
// divisor raises libsorn::ZeroDivisionError before anything changes.
template <class C>
struct NumberArray {
  ArrayShape shape;
  ArrayStrides strides;  // row-major
  std::vector<C> values;
  StridedRef<const C> Ref() const noexcept { return {values.data(), shape, strides}; }
};
template <class P>
PolyArray<P> Divide(StridedRef<const P> a, typename P::Coef k);
template <class P>
PolyArray<P> Divide(StridedRef<const P> a, const NumberArray<typename P::Coef>& k);
template <class P>
void DivideInPlace(StridedRef<P> self, typename P::Coef k);
template <class P>
void DivideInPlace(StridedRef<P> self, const NumberArray<typename P::Coef>& k);
// Division by a real number. Integer variants compute each quotient in
// double and truncate it toward zero, so dividing by a whole number gives the
// integer division; a quotient outside 32 bits raises std::overflow_error,
// and a NaN divisor std::invalid_argument, before anything changes.
template <class P>
PolyArray<P> DivideReal(StridedRef<const P> a, double k);
template <class P>
void DivideRealInPlace(StridedRef<P> self, double k);

// Element-wise equality (coefficients within the zero tolerance; NaN is
// unequal to everything); `equal` false gives the negation.
struct BoolArray {
  ArrayShape shape;
  std::vector<std::uint8_t> values;
};
template <class P>
BoolArray Compare(StridedRef<const P> a, StridedRef<const P> b, bool equal);
template <class P>
bool PolyEquals(const P& a, const P& b);

enum class UnaryOp : std::uint8_t { kNegate, kInvert };
template <class P>
PolyArray<P> Map(StridedRef<const P> a, UnaryOp op);
// Every element to a non-negative power (std::invalid_argument otherwise).
template <class P>
PolyArray<P> Power(StridedRef<const P> a, std::int64_t exponent);
template <class P>
void PowerInPlace(StridedRef<P> self, std::int64_t exponent);

// ---- whole-array operations --------------------------------------------------

// Assigns a copy of x to every element.
template <class P>
void Fill(StridedRef<P> region, const P& x);
// Writes `value` broadcast to the region's shape (assignment rule: the value
// never has more axes than the region, the region never grows). The value is
// read completely before anything is written, so it may overlap the region.
template <class P>
void AssignBroadcast(StridedRef<P> region, StridedRef<const P> value);

template <class P>
P SumAll(StridedRef<const P> a);
// Sum over the given axes (already made non-negative, sorted and unique).
// The result has the other axes; without any left it has no axes.
template <class P>
PolyArray<P> SumAxes(StridedRef<const P> a, std::span<const std::uint64_t> axes);

enum class SetOp : std::uint8_t { kSum, kPairSum, kProduct, kUnion, kIntersection, kSymmetricDifference };
// Folds the elements in row-major order (union / intersection / symmetric
// difference only for binary polynomials).
template <class P>
P Reduce(StridedRef<const P> a, SetOp op);

template <class P>
PolyArray<P> Diagonal(StridedRef<const P> a, std::int32_t offset, std::uint64_t axis1, std::uint64_t axis2);
template <class P>
PolyArray<P> Roll(StridedRef<const P> a, std::int64_t shift);
template <class P>
PolyArray<P> Roll(StridedRef<const P> a, std::int64_t shift, std::int32_t axis);
// The shape that `extents` (one of them may be -1) give to `count` elements.
ArrayShape ReshapeExtents(std::uint64_t count, std::span<const std::int32_t> extents);
template <class P>
PolyArray<P> Reshape(StridedRef<const P> a, std::span<const std::int32_t> extents);

// The number that a constant polynomial stands for: 0 without terms, the
// constant coefficient when that is the only term; std::bad_cast otherwise.
template <class P>
typename P::Coef PolyNumber(const P& p);
// The numbers of constant elements, in the coefficient type.
template <class P>
std::vector<typename P::Coef> ToNumbers(StridedRef<const P> a);

// Value of every element under a full assignment, in the coefficient type:
// variables missing from the solution take `fallback`. A product of values,
// or for integer variants a value, that leaves the 32-bit range raises
// std::overflow_error.
template <class P>
std::vector<typename P::Coef> DecodeValues(StridedRef<const P> a, const IndexValueMap& solution,
                                           std::int32_t fallback);
template <class P>
std::vector<typename P::Coef> DecodeValues(StridedRef<const P> a, std::span<const std::int32_t> solution,
                                           std::int32_t fallback);
template <class P>
PolyArray<P> DecodePartial(StridedRef<const P> a, const IndexValueMap& solution);

// Nested-bracket text: elements padded to a common width, rows wrapped at 75
// columns, arrays above 1000 elements shortened to three items per axis end.
template <class P>
std::string ToText(StridedRef<const P> a);

// Einstein summation over the operands ("ij,jk->ik"); no implicit output.
template <class P>
PolyArray<P> EinsteinSum(const std::string& subscripts, std::span<const StridedRef<const P>> operands);

// Variables first, first + 1, ... in row-major order over the shape.
template <class P>
PolyArray<P> VariableArray(ArrayShape shape, Index first);

#define LIBSORN_POLY_ARRAY_EXTERN(P)                                                                 \
  extern template class PolyArray<P>;                                                                \
  extern template PolyArray<P> CopyOf(StridedRef<const P>);                                          \
  extern template PolyArray<P> Combine(StridedRef<const P>, StridedRef<const P>, ElementOp);         \
  extern template PolyArray<P> CombineScalar(StridedRef<const P>, const P&, ElementOp);              \
  extern template void CombineInPlace(StridedRef<P>, StridedRef<const P>, ElementOp);                \
  extern template void CombineScalarInPlace(StridedRef<P>, P, ElementOp);                            \
  extern template PolyArray<P> Divide(StridedRef<const P>, P::Coef);                                 \
  extern template PolyArray<P> Divide(StridedRef<const P>, const NumberArray<P::Coef>&);             \
  extern template void DivideInPlace(StridedRef<P>, P::Coef);                                        \
  extern template void DivideInPlace(StridedRef<P>, const NumberArray<P::Coef>&);                    \
  extern template PolyArray<P> DivideReal(StridedRef<const P>, double);                              \
  extern template void DivideRealInPlace(StridedRef<P>, double);                                     \
  extern template BoolArray Compare(StridedRef<const P>, StridedRef<const P>, bool);                 \
  extern template bool PolyEquals(const P&, const P&);                                               \
  extern template PolyArray<P> Map(StridedRef<const P>, UnaryOp);                                    \
  extern template PolyArray<P> Power(StridedRef<const P>, std::int64_t);                             \
  extern template void PowerInPlace(StridedRef<P>, std::int64_t);                                    \
  extern template void Fill(StridedRef<P>, const P&);                                                \
  extern template void AssignBroadcast(StridedRef<P>, StridedRef<const P>);                          \
  extern template P SumAll(StridedRef<const P>);                                                     \
  extern template PolyArray<P> SumAxes(StridedRef<const P>, std::span<const std::uint64_t>);         \
  extern template P Reduce(StridedRef<const P>, SetOp);                                              \
  extern template PolyArray<P> Diagonal(StridedRef<const P>, std::int32_t, std::uint64_t, std::uint64_t); \
  extern template PolyArray<P> Roll(StridedRef<const P>, std::int64_t);                              \
  extern template PolyArray<P> Roll(StridedRef<const P>, std::int64_t, std::int32_t);                \
  extern template PolyArray<P> Reshape(StridedRef<const P>, std::span<const std::int32_t>);          \
  extern template P::Coef PolyNumber(const P&);                                                      \
  extern template std::vector<P::Coef> ToNumbers(StridedRef<const P>);                               \
  extern template std::vector<P::Coef> DecodeValues(StridedRef<const P>, const IndexValueMap&, std::int32_t); \
  extern template std::vector<P::Coef> DecodeValues(StridedRef<const P>, std::span<const std::int32_t>, \
                                                    std::int32_t);                                   \
  extern template PolyArray<P> DecodePartial(StridedRef<const P>, const IndexValueMap&);             \
  extern template std::string ToText(StridedRef<const P>);                                           \
  extern template PolyArray<P> EinsteinSum(const std::string&, std::span<const StridedRef<const P>>); \
  extern template PolyArray<P> VariableArray(ArrayShape, Index);

LIBSORN_POLY_ARRAY_EXTERN(BinaryPoly)
LIBSORN_POLY_ARRAY_EXTERN(BinaryIntPoly)
LIBSORN_POLY_ARRAY_EXTERN(IsingPoly)
LIBSORN_POLY_ARRAY_EXTERN(IsingIntPoly)
#undef LIBSORN_POLY_ARRAY_EXTERN

}  // namespace libsorn
