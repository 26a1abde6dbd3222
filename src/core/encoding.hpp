#pragma once
// Equality, inequality and range constraints over one polynomial.
//
// An inequality on a polynomial p becomes a Constraint whose penalty, once
// minimised over its ancillary variables, is zero exactly on the assignments
// that satisfy it. Nothing is expanded when the constraint is built: the
// builders decide the case and capture a few numbers; the penalty generator
// runs later with the Quadratizer of whoever asks for the penalty, and takes
// its slack and reduction variables from it.
//
// Slack of an integer range [a, b] over binary variables (the encodings):
//   Unary          a + y1 + ... + y(b-a)
//   Binary         a + y1 + 2 y2 + 4 y3 + ... + r y   (binary digits of b-a)
//   InverseBinary  b - (the same weights)
//   Linear         a + weights 1,1,2,2,...,m-1,m-1,m and at most two more
//   InverseLinear  b - (the same weights)
//   Auto           the cheapest of Unary, Linear, Binary (ties in this order)
// Ising polynomials use spin slack instead (every encoding gives the same
// constraint): 2p is compared with (a + b) + s1 + ... + s(b-a).
//
// For a polynomial with integer values (every coefficient and the constant
// a whole number) the slack range never admits a value that the constraint
// rejects: its lower end is the lower bound rounded up, its upper end the
// upper bound rounded down, and a range with no integer in it is refused when
// the constraint is built. Any other polynomial p takes only the values
// c + k t (c its constant, k an integer) for the step t = g/a: a the smallest
// whole number up to kMaxSlackResolution that makes every other coefficient
// whole, g the greatest common divisor of those whole numbers. Its slack
// steps by t from c over the values inside the bounds, so the penalty is zero
// exactly on the feasible values, at least t^2 elsewhere, and a range with
// none of these values is refused. Where there is no such a the slack steps
// by 1 from the lower end and stays inside the bounds: zero only at feasible
// values, though not at all of them.
//
// An equality (equal_to, one_hot, or a range of one value) on real data with
// such a step is refused when its value lies off the values min + k t, min
// the minimum of p (for integer-valued data t is the greatest common divisor
// of the coefficients): nearer than t to a value of p, its penalty would cost
// less than t^2 there. Every other equality is built: off the values p takes
// it holds nowhere, and (p - v)^2 still costs at least t^2 (for integer
// coefficients, at least 1) at every point.
//
// A constraint that its penalty could not hold is refused when it is built
// (PenaltyRefusal, a std::invalid_argument): a polynomial whose coefficients
// or value range are not finite, and steps so fine that the rounding of the
// penalty's coefficients or the 1e-10 zero rule could swallow its least value
// at an infeasible point (encoding.cpp derives the bound). A range or an
// equality inside the value range of p that no value of p meets is refused
// as NoValueRefusal; the file readers keep such a row instead (EqualToRow,
// ClampRow): a file is what it is.
//
// Real data are compared with a little tolerance: the ends of a value range
// are compensated sums, and two numbers within 1e-10 (or a few dozen units in
// the last place) are the same: an end that close to an integer is that
// integer before it is rounded, a bound that close to an end of the value
// range is that end.
//
// Every builder is a template over the monomial kind K and the coefficient
// type C, explicitly instantiated for the four variants in encoding.cpp; the
// polynomial-array builders call the same functions with the sum of their
// elements.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/condition.hpp"
#include "core/constraint.hpp"
#include "core/poly.hpp"
#include "core/quadratizer.hpp"

// How an inequality is turned into a penalty (also used by the model-file
// readers). Any other value behaves as Default.
enum class InequalityFormulation : std::int32_t {
  Unary = 0,
  Binary = 1,
  InverseBinary = 2,
  Linear = 3,
  InverseLinear = 4,
  Relaxation = 5,
  RelaxationLinear = 6,
  RelaxationQuadra = 7,
  Default = 8,
};

namespace libsorn {

namespace constraint {

inline constexpr const char* kOutOfRangeMessage = "second argument must be in expected range";
inline constexpr const char* kBelowMinimumMessage =
    "second argument must NOT be less than expected minimum value";
inline constexpr const char* kAboveMaximumMessage =
    "second argument must NOT be greater than expected maximum value";
inline constexpr const char* kClampOrderMessage = "third argument must NOT be less than second one";
inline constexpr const char* kClampBelowMinimumMessage =
    "third argument must NOT be less than expected minimum value";
inline constexpr const char* kIsingRelaxationMessage =
    "RelaxationMethod is not implemented for Ising polynomials";
inline constexpr const char* kEmptySlackMessage =
    "no integer value lies in the admissible range of the inequality";
inline constexpr const char* kEmptyGridMessage =
    "no value of the polynomial lies in the admissible range of the inequality";
// The finest step a slack takes is 1/kMaxSlackResolution: the step of
// fractional data is sought among the multiples of 1/a for a up to this.
inline constexpr std::int64_t kMaxSlackResolution = 1000000;
inline constexpr const char* kSlackRangeMessage =
    "the admissible range of the inequality does not fit in 32-bit integers";
inline constexpr const char* kNanBoundMessage = "bound must not be NaN";
inline constexpr const char* kNonFiniteMessage =
    "coefficients and value range of the polynomial must be finite";

// A constraint refused because its penalty could not hold it: a polynomial
// that is not finite, an equality with a value the polynomial cannot take
// (the empty-range messages), or values that step too finely for the penalty
// beside the polynomial's magnitude. The file readers name the row in front
// of it.
class PenaltyRefusal : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A range or an equality whose bounds lie inside the value range of its
// polynomial but hold none of the values it can take (kEmptySlackMessage,
// kEmptyGridMessage, or an equality's value between two of them).
class NoValueRefusal : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The slack encodings. Auto is the automatic choice.
enum class SlackEncoding { kUnary, kBinary, kInverseBinary, kLinear, kInverseLinear, kAuto };

// Weights of the slack variables of a range of the given width, in creation
// order (the inverse encodings use the weights of their forward ones). Width
// 0 has none. Sum of the weights == width; every value 0..width is a sum of a
// subset.
std::vector<std::int32_t> SlackWeights(SlackEncoding encoding, std::int32_t width);

// The slack polynomial of [lo, hi] (lo <= hi), its variables numbered from
// q.next_index in creation order: lo + sum w_i y_i, or hi - sum w_i y_i for
// the inverse encodings.
template <class C>
Poly<Binary, C> MakeSlack(SlackEncoding encoding, std::int32_t lo, std::int32_t hi, Quadratizer& q);

// The integer slack range of the real range [lower, upper]: (ceil(lower),
// floor(upper)), each end first snapped to an integer that close. Refuses an empty result (std::invalid_argument,
// kEmptySlackMessage) and ends or widths beyond 32 bits (std::overflow_error).
std::pair<std::int32_t, std::int32_t> SlackRange(double lower, double upper);

// (minimum, maximum) that p can take if every term switched independently:
// binary  constant + sum of the non-positive / positive coefficients,
// Ising   constant -/+ sum of |coefficient|.
// Integer sums that leave the 32-bit range raise std::overflow_error.
template <class K, class C>
std::pair<C, C> ValueRange(const Poly<K, C>& p);

// Text of "p <= b", "p >= b" and "lo <= p <= hi" with the caller's bounds.
template <class K, class C>
using TextFunc = std::function<std::string(const Poly<K, C>&)>;
template <class K, class C>
TextFunc<K, C> LessEqualText(C bound);
template <class K, class C>
TextFunc<K, C> GreaterEqualText(C bound);
template <class K, class C>
TextFunc<K, C> ClampText(C lower, C upper);

// ---- equality ------------------------------------------------------------
// p == value; the penalty is p - value when value is p's minimum, else
// (p - value)^2.
template <class K, class C>
Constraint<K, C> EqualToImpl(const Poly<K, C>& p, C value, bool value_is_min,
                             const std::string& label);
template <class K, class C>
Constraint<K, C> EqualToImpl(Poly<K, C> p, C value, bool value_is_min, TextFunc<K, C> text,
                             const std::string& label);
// Raises std::invalid_argument (kOutOfRangeMessage) for a value outside
// ValueRange(p) and, for real data, NoValueRefusal for a value inside it off
// the values min + k t (the message names the value and its two neighbours),
// as Clamp(p, value, value) does.
template <class K, class C>
Constraint<K, C> EqualTo(const Poly<K, C>& p, C value, const std::string& label);

// ---- ranges with a slack encoding -------------------------------------------
// The range worker: [lower, upper] inside ValueRange(p), with flags telling
// whether a side coincides with the minimum / maximum.
template <class K, class C>
Constraint<K, C> ClampImpl(const Poly<K, C>& p, C lower, C upper, bool lower_is_min,
                           bool upper_is_max, TextFunc<K, C> text, const std::string& label,
                           SlackEncoding encoding);
template <class K, class C>
Constraint<K, C> LessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                           SlackEncoding encoding);
template <class K, class C>
Constraint<K, C> GreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                              SlackEncoding encoding);
template <class K, class C>
Constraint<K, C> Clamp(const Poly<K, C>& p, C lower, C upper, const std::string& label,
                       SlackEncoding encoding);

// ---- rows of model files -----------------------------------------------------
// EqualTo and Clamp, except that a row whose bounds lie inside the value
// range of p but meet none of its values (where the builders raise
// NoValueRefusal, or, for data whose step is finer than they look for, down
// to 1e-9, on that step) is kept: a constraint that no assignment satisfies,
// with the label, text and condition the builder would give it (a range, its
// two bounds) and the penalty (p - lower)(p - upper), that is (p - v)^2 for
// an equality. Neither a step nor a rounding test refuses it; where the least
// value of that penalty, less its rounding and the terms the 1e-10 zero rule
// dropped from it, could come below 1e-9 at some point, a constant lifts it
// to 1e-9, which moves every point alike.
Constraint<Binary, double> EqualToRow(const Poly<Binary, double>& p, double value,
                                      const std::string& label);
Constraint<Binary, double> ClampRow(const Poly<Binary, double>& p, double lower, double upper,
                                    const std::string& label, SlackEncoding encoding);
// The right-hand side r of the non-strict row (p less its constant) <= r
// for the condition p < bound (kind lt), or >= r for p > bound (gt), that
// holds, under the builders' tests and penalties, at exactly the values of p
// at which the strict test holds (v < bound - 1e-10, v > bound + 1e-10): for
// data whose values step by t (see above), the last of those values on their
// steps; for data without a step, the double whose test falls next to the
// strict one. A bound that is not finite gives bound less the constant.
double NonStrictBound(const Poly<Binary, double>& p, ConditionKind kind, double bound);

// ---- relaxations (binary polynomials; Ising ones refuse them) ---------------
struct LinearPenaltyRelaxationTag {};
struct QuadraticPenaltyRelaxationTag {};

template <class K, class C>
Constraint<K, C> LessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                           LinearPenaltyRelaxationTag);
template <class K, class C>
Constraint<K, C> LessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                           QuadraticPenaltyRelaxationTag, double ratio);
template <class K, class C>
Constraint<K, C> GreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                              LinearPenaltyRelaxationTag);
template <class K, class C>
Constraint<K, C> GreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                              QuadraticPenaltyRelaxationTag, double ratio);

// ---- dispatch on the formulation ---------------------------------------------
template <class K, class C>
Constraint<K, C> LessEqualSelect(const Poly<K, C>& p, C bound, const std::string& label,
                                 InequalityFormulation method, double ratio);
template <class K, class C>
Constraint<K, C> GreaterEqualSelect(const Poly<K, C>& p, C bound, const std::string& label,
                                    InequalityFormulation method, double ratio);
// The relaxation formulations select Auto here.
template <class K, class C>
Constraint<K, C> ClampSelect(const Poly<K, C>& p, C lower, C upper, const std::string& label,
                             InequalityFormulation method);

#define LIBSORN_ENCODING_EXTERN(K, C)                                                          \
  extern template std::pair<C, C> ValueRange(const Poly<K, C>&);                               \
  extern template TextFunc<K, C> LessEqualText(C);                                             \
  extern template TextFunc<K, C> GreaterEqualText(C);                                          \
  extern template TextFunc<K, C> ClampText(C, C);                                              \
  extern template Constraint<K, C> EqualToImpl(const Poly<K, C>&, C, bool, const std::string&); \
  extern template Constraint<K, C> EqualToImpl(Poly<K, C>, C, bool, TextFunc<K, C>,            \
                                               const std::string&);                            \
  extern template Constraint<K, C> EqualTo(const Poly<K, C>&, C, const std::string&);          \
  extern template Constraint<K, C> ClampImpl(const Poly<K, C>&, C, C, bool, bool,               \
                                             TextFunc<K, C>, const std::string&, SlackEncoding); \
  extern template Constraint<K, C> LessEqual(const Poly<K, C>&, C, const std::string&,         \
                                             SlackEncoding);                                   \
  extern template Constraint<K, C> GreaterEqual(const Poly<K, C>&, C, const std::string&,      \
                                                SlackEncoding);                                \
  extern template Constraint<K, C> Clamp(const Poly<K, C>&, C, C, const std::string&,          \
                                         SlackEncoding);                                       \
  extern template Constraint<K, C> LessEqual(const Poly<K, C>&, C, const std::string&,         \
                                             LinearPenaltyRelaxationTag);                      \
  extern template Constraint<K, C> LessEqual(const Poly<K, C>&, C, const std::string&,         \
                                             QuadraticPenaltyRelaxationTag, double);           \
  extern template Constraint<K, C> GreaterEqual(const Poly<K, C>&, C, const std::string&,      \
                                                LinearPenaltyRelaxationTag);                   \
  extern template Constraint<K, C> GreaterEqual(const Poly<K, C>&, C, const std::string&,      \
                                                QuadraticPenaltyRelaxationTag, double);        \
  extern template Constraint<K, C> LessEqualSelect(const Poly<K, C>&, C, const std::string&,   \
                                                   InequalityFormulation, double);             \
  extern template Constraint<K, C> GreaterEqualSelect(const Poly<K, C>&, C, const std::string&, \
                                                      InequalityFormulation, double);          \
  extern template Constraint<K, C> ClampSelect(const Poly<K, C>&, C, C, const std::string&,     \
                                               InequalityFormulation);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_ENCODING_EXTERN)
#undef LIBSORN_ENCODING_EXTERN
extern template Poly<Binary, double> MakeSlack(SlackEncoding, std::int32_t, std::int32_t,
                                              Quadratizer&);
extern template Poly<Binary, std::int32_t> MakeSlack(SlackEncoding, std::int32_t, std::int32_t,
                                                    Quadratizer&);

}  // namespace constraint

// The encoding policies under their own names: each is an empty value whose
// Encode(lo, hi, q) returns the slack polynomial of [lo, hi].
namespace range_poly {

template <constraint::SlackEncoding kEncoding>
struct EncodingPolicy {
  static constexpr constraint::SlackEncoding kind = kEncoding;
  constexpr operator constraint::SlackEncoding() const noexcept { return kEncoding; }
  template <class C = double>
  Poly<Binary, C> Encode(std::int32_t lo, std::int32_t hi, Quadratizer& q) const {
    return constraint::MakeSlack<C>(kEncoding, lo, hi, q);
  }
};

struct Recur {};
template <class R = Recur>
struct Monomial {};
template <class R = Recur>
struct Binomial {};

struct UnaryEncoding : EncodingPolicy<constraint::SlackEncoding::kUnary> {};
template <class R = Monomial<Recur>>
struct BinaryEncoding : EncodingPolicy<constraint::SlackEncoding::kBinary> {};
template <class R = Monomial<Recur>>
struct InvBinaryEncoding : EncodingPolicy<constraint::SlackEncoding::kInverseBinary> {};
template <class R = Binomial<Recur>>
struct Linear : EncodingPolicy<constraint::SlackEncoding::kLinear> {};
template <class R = Binomial<Recur>>
struct InvLinear : EncodingPolicy<constraint::SlackEncoding::kInverseLinear> {};
template <bool kFlag = false>
struct AutoSelectedEncoding : EncodingPolicy<constraint::SlackEncoding::kAuto> {};

}  // namespace range_poly

}  // namespace libsorn
