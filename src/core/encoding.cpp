#include "core/encoding.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/poly_query.hpp"
#include "core/stream_text.hpp"
#include "core/term_budget.hpp"

namespace libsorn::constraint {

namespace {

template <class K>
inline constexpr bool kBinaryKind = std::is_same_v<K, Binary>;

template <class C>
inline constexpr bool kIntCoef = std::is_same_v<C, std::int32_t>;

// Comparison of a computed end with a bound: exact for integers, within
// 1e-10 for doubles (the relaxations only).
template <class C>
bool Near(C a, C b) {
  if constexpr (kIntCoef<C>) {
    return a == b;
  } else {
    return std::fabs(a - b) <= kZeroTolerance;
  }
}

// Range checks and end comparisons of real data: the ends of a value range
// are sums of doubles and the bounds decimal texts read into doubles, so two
// numbers that differ by no more than the value tests tolerate (1e-10), or by
// a few dozen units in the last place of the larger, are taken as the same:
// `2.3 x - 0.5 == 1.8` holds at x = 1 although the double 2.3 - 0.5 lies one
// unit in the last place below the double 1.8.
// An infinite bound is close to nothing finite: no tolerance lets it meet an
// end of a value range.
double CloseTolerance(double a, double b) {
  constexpr double kUlps = 64 * std::numeric_limits<double>::epsilon();
  return std::max(kZeroTolerance, kUlps * std::max(std::fabs(a), std::fabs(b)));
}

template <class C>
bool Close(C a, C b) {
  if constexpr (kIntCoef<C>) {
    return a == b;
  } else {
    if (!std::isfinite(a) || !std::isfinite(b)) return a == b;
    return std::fabs(a - b) <= CloseTolerance(a, b);
  }
}

// a < b unless the two are Close.
template <class C>
bool Below(C a, C b) {
  return a < b && !Close(a, b);
}

// An end that close to an integer is that integer before it is rounded up or
// down: a polynomial with integer values that the value test lets reach
// 0.99999999999 may take 1.
double Snap(double x) {
  const double r = std::nearbyint(x);
  return r == x || Close(x, r) ? r : x;
}

// Compensated sum of doubles: exact while the data are integers (and the
// sum below 2^53), otherwise within one rounding of the exact sum, whatever
// the order of the terms.
class CompensatedSum {
 public:
  void Add(double v) {
    const double t = sum_ + v;
    error_ += std::fabs(sum_) >= std::fabs(v) ? (sum_ - t) + v : (v - t) + sum_;
    sum_ = t;
  }
  double Value() const { return sum_ + error_; }

 private:
  double sum_ = 0.0;
  double error_ = 0.0;
};

// Adds a term of p to the accumulators of its value range: the constant to
// both ends, a binary term to the end of its sign, an Ising term's
// magnitude to both ends with their signs.
template <class K, class C, class Acc>
void AddToRange(Acc& lo, Acc& hi, const K& key, C c) {
  if (key.empty()) {
    lo.Add(c);
    hi.Add(c);
  } else if constexpr (kBinaryKind<K>) {
    (c > 0 ? hi : lo).Add(c);
  } else {
    using Wide = std::conditional_t<kIntCoef<C>, std::int64_t, double>;
    const Wide a = c < 0 ? -static_cast<Wide>(c) : static_cast<Wide>(c);
    lo.Add(-a);
    hi.Add(a);
  }
}

template <class C>
void RejectNan(C v) {
  if constexpr (!kIntCoef<C>) {
    if (std::isnan(v)) throw std::invalid_argument(kNanBoundMessage);
  }
}

// The value range of p for a builder: a NaN or infinite coefficient, or
// finite ones whose sum overflows, leave an end that is not finite, and no
// penalty can be built on such a polynomial.
void RequireFinite(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) throw PenaltyRefusal(kNonFiniteMessage);
}

template <class K, class C>
std::pair<C, C> FiniteValueRange(const Poly<K, C>& p) {
  const std::pair<C, C> range = ValueRange(p);
  if constexpr (!kIntCoef<C>) RequireFinite(range.first, range.second);
  return range;
}

std::int32_t IntegerSqrt(std::int32_t w) {
  auto m = static_cast<std::int64_t>(std::sqrt(static_cast<double>(w)));
  while (m * m > w) --m;
  while ((m + 1) * (m + 1) <= w) ++m;
  return static_cast<std::int32_t>(m);
}

// floor(log2(v)) for v >= 1.
std::int32_t Log2Floor(std::uint32_t v) { return 31 - __builtin_clz(v); }

std::uint32_t LinearCost(std::int32_t w) {
  const std::int32_t m = IntegerSqrt(w);
  const std::int32_t r = w - m * m;
  return static_cast<std::uint32_t>(2 * m - 1 + (r == 0 ? 0 : r == 1 ? 1 : 2));
}

std::uint32_t BinaryCost(std::int32_t w) {
  const auto v = static_cast<std::uint32_t>(w) + 1u;
  const std::int32_t k = Log2Floor(v);
  return static_cast<std::uint32_t>(k) + ((v & (v - 1)) == 0 ? 0u : 1u);
}

// Penalties are reduced to degree two by the routine the Quadratizer selects.
// A penalty of degree <= 2 comes back from every routine with the same terms
// as long as no pair substitution is recorded (the substitution routines
// would replace known pairs): then it is handed on as it is, with the letter
// a reduction gives, instead of being rebuilt term by term.
template <class K, class C>
Poly<K, C> Reduce(Poly<K, C> p, Quadratizer& q, bool known_quadratic = false) {
  if (q.substitutions.empty() && (known_quadratic || DegreeAtMost(p, 2))) {
    p.set_symbol(PolyTraits<K, C>::DefaultSymbol());
    return p;
  }
  return PenaltyQuadratizer<K, C>(p, q);
}

// a * b reduced. When neither factor is above degree one the product is
// known to be quadratic, which spares a pass over its (often many) terms.
template <class K, class C>
Poly<K, C> ReducedProduct(const Poly<K, C>& a, const Poly<K, C>& b, Quadratizer& q) {
  const bool linear = DegreeAtMost(a, 1) && (&a == &b || DegreeAtMost(b, 1));
  return Reduce<K, C>(a * b, q, linear);
}

template <class K, class C>
Poly<K, C> ZeroPenalty(const Poly<K, C>&, Quadratizer&) {
  return Poly<K, C>();
}

template <class K, class C>
Constraint<K, C> Assemble(Poly<K, C> p, typename Constraint<K, C>::PenaltyFunc generator,
                          TextFunc<K, C> text, typename Constraint<K, C>::EvalFunc test,
                          std::optional<Condition<C>> condition, const std::string& label,
                          PenaltyZeros zeros = PenaltyZeros::kWhereItHolds) {
  Constraint<K, C> c(std::move(p), std::move(generator), label);
  c.str_func = std::move(text);
  c.eval_func = std::move(test);
  c.condition = condition;
  c.zeros = zeros;
  return c;
}

// p == value, with the caller's text. When value is p's minimum (`minimum`
// engaged) the penalty is p - minimum, which cannot go negative even where
// value lies a rounding error above the minimum; else (p - value)^2.
template <class K, class C>
Constraint<K, C> Equality(Poly<K, C> p, C value, std::optional<C> minimum, TextFunc<K, C> text,
                          const std::string& label) {
  typename Constraint<K, C>::PenaltyFunc generator;
  if (minimum) {
    generator = [m = *minimum](const Poly<K, C>& x, Quadratizer& q) {
      return Reduce<K, C>(x - m, q);
    };
  } else {
    generator = [value](const Poly<K, C>& x, Quadratizer& q) {
      const Poly<K, C> d = x - value;
      return ReducedProduct<K, C>(d, d, q);
    };
  }
  const Condition<C> cond(ConditionKind::eq, value);
  return Assemble<K, C>(std::move(p), std::move(generator), std::move(text), cond.EvalFuncDetector(),
                        cond, label);
}

template <class K, class C>
Constraint<K, C> AlwaysSatisfied(Poly<K, C> p, TextFunc<K, C> text, const std::string& label) {
  return Assemble<K, C>(std::move(p), &ZeroPenalty<K, C>, std::move(text),
                        [](C) { return true; }, std::nullopt, label);
}

// The range test of a two-sided constraint: within 1e-10 for doubles.
template <class C>
std::function<bool(C)> RangeTest(C lower, C upper) {
  if constexpr (kIntCoef<C>) {
    return [lower, upper](C x) { return lower <= x && x <= upper; };
  } else {
    return [lower, upper](double x) {
      return lower + (-kZeroTolerance) <= x && x <= upper + kZeroTolerance;
    };
  }
}

// (p - lower)(p - upper): zero at both ends, no slack needed.
template <class K, class C>
typename Constraint<K, C>::PenaltyFunc EndpointProductPenalty(C lower, C upper) {
  return [lower, upper](const Poly<K, C>& p, Quadratizer& q) {
    return ReducedProduct<K, C>(p - lower, p - upper, q);
  };
}

// (p - S)^2 over the slack S of [a, b]; for Ising polynomials (2p - S)^2
// with S = (a + b) + b - a spins.
template <class K, class C>
typename Constraint<K, C>::PenaltyFunc SlackPenalty(std::int32_t a, std::int32_t b,
                                                    SlackEncoding encoding) {
  return [a, b, encoding](const Poly<K, C>& p, Quadratizer& q) {
    if constexpr (kBinaryKind<K>) {
      Poly<K, C> d = p - MakeSlack<C>(encoding, a, b, q);
      return ReducedProduct<K, C>(d, d, q);
    } else {
      Poly<K, C> s;
      s += ToCoef<C>(static_cast<std::int64_t>(a) + b);
      for (std::int64_t i = a; i < b; ++i) s += K{q.NewIndex()};
      Poly<K, C> d = p * 2;
      d -= s;
      return ReducedProduct<K, C>(d, d, q);
    }
  };
}

// Number of slack variables SlackPenalty takes for [a, b]: one spin per unit
// of the width, or as many binary variables as SlackWeights gives.
template <class K>
std::uint64_t SlackCount(std::int32_t a, std::int32_t b, SlackEncoding encoding) {
  const auto width = static_cast<std::int32_t>(static_cast<std::int64_t>(b) - a);
  if (width == 0) return 0;
  const auto unary = static_cast<std::uint64_t>(width);
  if constexpr (!kBinaryKind<K>) return unary;
  switch (encoding) {
    case SlackEncoding::kUnary: return unary;
    case SlackEncoding::kBinary:
    case SlackEncoding::kInverseBinary: return BinaryCost(width);
    case SlackEncoding::kLinear:
    case SlackEncoding::kInverseLinear: return LinearCost(width);
    default: return std::min<std::uint64_t>({unary, LinearCost(width), BinaryCost(width)});
  }
}

// A slack penalty is refused when it is built, not when it is first asked
// for, if its generator could never finish: its square pairs every slack
// variable with every other and with every term of p, and such a table
// beyond the memory the set functions allow would otherwise grow until the
// process dies. (Any width SlackRange lets through is far below the 2^32 - 1
// variable indices, so this is the limit that counts.) Spin slack compares
// 2p with the spins, so for integer coefficients the values of 2p must fit
// in 32 bits too.
template <class K, class C>
void CheckSlackPenalty(const Poly<K, C>& p, std::int32_t a, std::int32_t b,
                       SlackEncoding encoding) {
  if constexpr (!kBinaryKind<K> && kIntCoef<C>) {
    const auto [pmin, pmax] = ValueRange(p);
    const std::int64_t low = 2 * static_cast<std::int64_t>(pmin);
    const std::int64_t high = 2 * static_cast<std::int64_t>(pmax);
    if (!std::in_range<std::int32_t>(low) || !std::in_range<std::int32_t>(high)) {
      throw std::overflow_error("the value range [" + std::to_string(low) + ", " +
                                std::to_string(high) +
                                "] of the doubled polynomial of the inequality " +
                                "does not fit in 32-bit integers");
    }
  }
  const std::uint64_t count = SlackCount<K>(a, b, encoding);
  const double k = static_cast<double>(count);
  const double terms = k * (k - 1) / 2 + k * static_cast<double>(p.size());
  if (!TermsFit<Poly<K, C>>(terms, 2)) {
    throw std::invalid_argument("the admissible range [" + std::to_string(a) + ", " +
                                std::to_string(b) + "] of the inequality needs " +
                                std::to_string(count) +
                                " ancillary variables, more than fit in memory");
  }
}

// ---- the values a slack may take ------------------------------------------------
//
// A polynomial whose non-constant coefficients are all whole multiples of
// one step t = g/a (a the smallest whole number that makes them whole, g the
// greatest common divisor of the results) takes only the values c + k t, c
// its constant and k an integer. Its slack steps by t from c: it takes
// exactly the values c + k t that lie in [lower, upper], so the squared
// difference is zero at every feasible point and at least t^2 >= 1/a^2 at
// every other one (a range whose steps do not fit in 32 bits is refused as
// too fine). Where no such a up to kMaxSlackResolution exists, the slack
// steps by 1 from the lower end and never passes the upper one: an
// infeasible value costs at least its squared distance from the bounds, but
// a feasible one between two steps costs something too.

// Whether x is a whole number: within 1e-9, or within a couple of units in
// the last place where x is too large for that to mean anything.
bool NearInteger(double x) {
  const double tolerance = std::max(1e-9, 2 * std::numeric_limits<double>::epsilon() * std::fabs(x));
  return std::fabs(x - std::nearbyint(x)) <= tolerance;
}

// The smallest d in [1, limit] for which d * c is a whole number, 0 if there
// is none. The smallest such d is the denominator of a convergent of c's
// continued fraction (any smaller denominator approximates c worse), so the
// convergents are walked until one fits or passes the limit.
std::int64_t Denominator(double c, std::int64_t limit) {
  if (!std::isfinite(c)) return 0;
  std::int64_t k_prev = 0;  // denominators of the two latest convergents
  std::int64_t k = 1;
  double rest = c - std::floor(c);
  while (true) {
    if (NearInteger(static_cast<double>(k) * c)) return k;
    if (rest == 0) return 0;
    const double inverse = 1.0 / rest;
    const double term = std::floor(inverse);
    rest = inverse - term;
    if (!(term <= static_cast<double>(limit))) return 0;
    const std::int64_t next = static_cast<std::int64_t>(term) * k + k_prev;
    if (next > limit) return 0;
    k_prev = k;
    k = next;
  }
}

// The step g/a of p's non-constant coefficients; a == 0 when there is none.
struct Step {
  std::int64_t a = 0;
  std::int64_t g = 0;
};

// The smallest a up to `limit` that makes every non-constant coefficient of
// p whole, 0 if there is none.
template <class K>
std::int64_t Resolution(const Poly<K, double>& p, std::int64_t limit) {
  std::int64_t a = 1;
  for (const auto& [key, c] : p) {
    if (key.empty() || NearInteger(static_cast<double>(a) * c)) continue;
    const std::int64_t d = Denominator(c, limit);
    if (d == 0) return 0;
    a = std::lcm(a, d);
    if (a > limit) return 0;
  }
  return a;
}

template <class K>
Step StepOf(const Poly<K, double>& p, std::int64_t limit = kMaxSlackResolution) {
  const std::int64_t a = Resolution(p, limit);
  if (a == 0) return {};
  // The least common multiple of the single denominators serves them all
  // unless rounding says otherwise.
  std::int64_t g = 0;
  constexpr double kWhole = 9007199254740992.0;  // 2^53
  for (const auto& [key, c] : p) {
    if (key.empty()) continue;
    const double scaled = static_cast<double>(a) * c;
    if (!NearInteger(scaled) || !(std::fabs(scaled) < kWhole)) return {};
    g = std::gcd(g, static_cast<std::int64_t>(std::nearbyint(std::fabs(scaled))));
  }
  return {a, g == 0 ? 1 : g};
}

// The values origin + (first + k) t for k in [0, width], t = g/a: the
// slack's values. Penalties work on p - origin, whose constant is `shift`,
// exactly 0 when the steps start at p's constant.
struct SlackGrid {
  bool exact = false;      // p takes only values origin + (whole number) t
  Step step{1, 1};
  double shift = 0.0;      // constant of p minus the origin of the steps
  std::int64_t first = 0;  // steps from the origin to the lower end
  std::int32_t width = 0;  // steps from the lower end to the upper end

  // n steps as a number, rounded once.
  double Steps(std::int64_t n) const {
    return static_cast<double>(n) * static_cast<double>(step.g) / static_cast<double>(step.a);
  }
};

// End x (counted in steps, scale steps to one unit) rounded inward; an end
// within `tolerance` (in units) of a step is taken as that step.
double InwardEnd(double x, double scale, double tolerance, bool lower) {
  const double r = std::nearbyint(x);
  const double steps =
      std::max(scale * tolerance, 64 * std::numeric_limits<double>::epsilon() * std::fabs(x));
  if (std::fabs(x - r) <= steps) return r;
  return lower ? std::ceil(x) : std::floor(x);
}

// ---- what a penalty can hold ---------------------------------------------------
//
// In exact arithmetic each penalty here is 0 at a feasible point and at least
// mu at any other: mu = t^2 for (p - v)^2, (p - a)(p - b) and (p - S)^2, 4 t^2
// for the spin slack (2p - S)^2, and t for the linear p - minimum, where t is
// the step of p's values (g/a for fractional data, 1 for integer data and
// for the fallback's unit steps). Every coefficient of such a penalty is a
// whole multiple of t^2 (of t for the linear one), so while mu stands clear
// of the 1e-10 zero rule, the rule removes rounding residues only.
//
// The rounding allowance eps bounds how far the exact value of the built
// penalty, at any point, lies from that of the exact penalty. Let d be the
// polynomial that is squared (or multiplied by its twin), M the sum of the
// magnitudes of its coefficients, N its number of terms, Q the sum of their
// squares and u = 2^-53. The products of pairs of d's terms have magnitudes
// summing to M^2; each is rounded once and added into its coefficient, and a
// coefficient that sums m of them errs by at most m u times their magnitudes.
// d's own coefficients (slack weights, constant) are rounded once, which
// moves its square by at most 2 u M^2. For a linear binary d m <= 3 (x_i
// takes c_i c_i, c_i d_0 and d_0 c_i); the pair substitution, where a model
// has recorded pairs, moves each pair coefficient c onto its ancillary and
// adds 1.01 |c| (x_i x_j - 2 x_i y - 2 x_j y + 3 y), at most 17 u |c| more.
// For a linear Ising d m <= 2 but for the constant, which sums all N squares
// (s s = 1). For d of degree D >= 2, n of whose terms (the constant
// included) come from p and the others are slack variables, a coefficient
// sums at most n N products, also in the reduction, whose terms of degree
// three or more are products of two of p's terms or of one and a slack
// variable; the reduction to degree two multiplies the magnitudes by at
// most F = 3 (2D)^2 + 2D (the sums of the factors of the term, spin and
// pair reductions). So
//   binary, linear d        eps = 22 u M^2
//   Ising, linear d         eps = u (4 M^2 + N Q)
//   degree D >= 2           eps = u (n N + 5) F M^2
//   linear penalty p - m    eps = 19 u M (D <= 2), u (N + 5) F(D) M (D > 2)
// Integer data with F M^2 (F M) within 2^53 compute every product and sum
// exactly; only the pair substitution's weights round there: eps = 17 u F M^2
// for binary polynomials (17 u M), 0 for Ising ones.
//
// A constraint is built only where eps <= mu / 4 and mu - eps >= 1e-9: its
// penalty's minimum over the ancillary variables is then within eps (at most
// mu / 4) of 0 at every feasible point and at least mu - eps (at least
// 3 mu / 4, and ten times the zero rule) at every other.

inline constexpr double kRoundoff = 0x1p-53;
inline constexpr double kExactWhole = 0x1p53;
inline constexpr double kClearOfZero = 10 * kZeroTolerance;
// The finest step sought in the data of a file's row to tell that the row
// meets none of its values: steps finer than the builders' slack takes are
// still ten times the 1e-10 within which a value meets a bound.
inline constexpr std::int64_t kFileRowResolution = 1000000000;

// One pass over p: what the allowance needs of it, and its value range.
struct PolySummary {
  double min = 0.0;  // as ValueRange gives them (Summarize<true>)
  double max = 0.0;
  double constant = 0.0;
  double mass = 0.0;     // sum of |c| over the terms with variables
  double squares = 0.0;  // sum of c^2 over them
  double count = 0.0;    // their number
  std::size_t degree = 0;
  bool integral = true;  // every coefficient, the constant included, a whole number
};

// The value range (min, max) only with kRange. A function of its own: a
// builder that is its only caller would inline it, and the loop would lose
// the inlining of its iterator's step (7 % more instructions on 800 terms).
template <bool kRange = false, class K, class C>
[[gnu::noinline]] PolySummary Summarize(const Poly<K, C>& p) {
  PolySummary s;
  CompensatedSum lo;
  CompensatedSum hi;
  for (const auto& [key, coefficient] : p) {
    const auto c = static_cast<double>(coefficient);
    if constexpr (kRange) AddToRange(lo, hi, key, c);
    s.integral = s.integral && c == std::trunc(c);
    if (key.empty()) {
      s.constant = c;
      continue;
    }
    s.mass += std::fabs(c);
    s.squares += c * c;
    s.count += 1;
    s.degree = std::max(s.degree, key.size());
  }
  if constexpr (kRange) {
    s.min = lo.Value();
    s.max = hi.Value();
  }
  return s;
}

// Factor by which the reduction of a penalty of degree d to degree two can
// multiply the magnitudes of its coefficients.
double ReductionFactor(std::size_t d) {
  if (d <= 2) return 1.0;
  const auto x = static_cast<double>(d);
  return 3 * x * x + x;
}

// The penalty about to be built, in the terms of the allowance.
struct PenaltyShape {
  bool ising = false;
  bool square = true;    // (d)(d'), else the linear p - m
  bool integral = false;  // d's coefficients all whole numbers
  std::size_t degree = 0;  // of p
  double mass = 0.0;     // M
  double squares = 0.0;  // Q
  double terms = 0.0;    // N
  double own = 0.0;      // n: of the N, those of p (the constant included)
  double step = 1.0;     // t
  double least = 1.0;    // mu
};

double Allowance(const PenaltyShape& s) {
  const double m = s.square ? s.mass * s.mass : s.mass;
  const std::size_t d = s.square ? 2 * s.degree : s.degree;
  const double f = ReductionFactor(d);
  double kappa = 0.0;
  if (s.integral && f * m <= kExactWhole) {
    if (s.ising) return 0.0;
    kappa = 17 * f;
  } else if (!s.square) {
    kappa = s.degree <= 2 ? 19 : (s.terms + 5) * f;
  } else if (s.degree >= 2) {
    kappa = (s.own * s.terms + 5) * f;
  } else if (s.ising) {
    // u (4 M^2 + N Q), as a multiple of u M^2
    return kRoundoff * (4 * m + s.terms * s.squares);
  } else {
    kappa = 22;
  }
  return kRoundoff * kappa * m;
}

// x rounded up to two significant digits.
double RoundUp2(double x) {
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  return std::ceil(x / unit * (1 - 1e-12)) * unit;
}

// Step t too fine beside magnitude m: the ratio of eps to mu does not change
// with the scale of the data, so only coarser data help.
std::string TooFineBesideMessage(double t, double m) {
  return StreamText([&](std::ostream& os) {
    os << "the values of the polynomial step by " << t << ", too finely beside its magnitude " << m
       << " for a penalty in double precision: round the coefficients and bounds to a coarser"
       << " step (scaling does not help)";
  });
}

// Refuses (PenaltyRefusal) a penalty whose least value at an infeasible
// point the allowance or the zero rule could swallow. Scaling the data by s
// scales mu and eps by s^2 (s for the linear penalty): where eps <= mu / 4
// holds, the message gives the least s that lifts mu - eps to 1e-9.
void RequireHeld(const PenaltyShape& s) {
  const double eps = Allowance(s);
  if (!(eps <= s.least / 4)) throw PenaltyRefusal(TooFineBesideMessage(s.step, s.mass));
  const double clear = s.least - eps;
  if (clear >= kClearOfZero) return;
  const double ratio = kClearOfZero / clear;
  throw PenaltyRefusal(StreamText([&](std::ostream& os) {
    os << "the values of the polynomial step by " << s.step
       << ", too finely for a penalty (terms below 1e-10 count as zero): scale the polynomial and"
       << " its bounds by at least " << RoundUp2(s.square ? std::sqrt(ratio) : ratio);
  }));
}

// The shape of a penalty on d = p - v (square) or p - m (linear): v, m a
// constant, t the step of p's values.
template <class K>
PenaltyShape ConstantShape(const PolySummary& s, double v, double t, bool square) {
  PenaltyShape shape;
  shape.ising = !kBinaryKind<K>;
  shape.square = square;
  const double e = s.constant - v;
  shape.integral = s.integral && e == std::trunc(e);
  shape.degree = s.degree;
  shape.mass = s.mass + std::fabs(e);
  shape.squares = s.squares + e * e;
  shape.terms = s.count + 1;
  shape.own = shape.terms;
  shape.step = t;
  shape.least = square ? t * t : t;
  return shape;
}

// The shape of a slack penalty whose slack takes the values from lo to hi in
// `count` variables with steps of t (spins: (hi - lo) / t of them), or, with
// count 0, of the product (p - lo)(p - hi) of a two-valued range.
template <class K>
PenaltyShape SlackShape(const PolySummary& s, double lo, double hi, double t, double count,
                        bool integral) {
  PenaltyShape shape;
  shape.ising = !kBinaryKind<K>;
  shape.integral = s.integral && integral;
  shape.degree = s.degree;
  shape.step = t;
  shape.least = t * t;
  shape.own = s.count + 1;
  const double e_lo = s.constant - lo;
  const double e_hi = s.constant - hi;
  const double width = hi - lo;
  if (count == 0) {  // the product of the two end differences
    const double e = std::max(std::fabs(e_lo), std::fabs(e_hi));
    shape.mass = s.mass + e;
    shape.squares = s.squares + e * e;
    shape.terms = s.count + 1;
  } else if (kBinaryKind<K>) {
    shape.mass = s.mass + std::max(std::fabs(e_lo), std::fabs(e_hi)) + width;
    shape.terms = s.count + 1 + count;
  } else {
    // 2 (p - constant) + (e_lo + e_hi) - t (s_1 + ... + s_count)
    const double e = e_lo + e_hi;
    shape.mass = 2 * s.mass + std::fabs(e) + width;
    shape.squares = 4 * s.squares + count * t * t + e * e;
    shape.terms = s.count + 1 + count;
    shape.least = 4 * t * t;
  }
  return shape;
}

// ---- the values an equality can meet ---------------------------------------------------
//
// Every value of p lies on the lattice m + k t, m its minimum, t the step of
// its non-constant coefficients (g/a; for integer-valued data the greatest
// common divisor of the coefficients) and k a whole number: a value is the
// minimum plus the magnitudes of some of them. An equality on real data with
// a value off the lattice holds nowhere, and wherever p comes nearer than t to
// the value its penalty costs less than the t^2 promised at infeasible points
// (x0 == 0.5 costs 0.25 at both points): it is refused, naming the value and
// its two neighbours on the lattice. A value on the lattice that p cannot
// reach (spins take every other step only, since a term's sign turns by twice
// its coefficient; or no subset of the coefficients sums to it) costs at least
// t^2 wherever p is, and is built. Integer coefficients and data without a
// step are not refused this way.

// Equalities on the data summarised: the value range, and for real data what
// the allowance needs.
template <class K, class C>
PolySummary EqualitySummary(const Poly<K, C>& p) {
  if constexpr (kIntCoef<C>) {
    const auto [lo, hi] = ValueRange(p);
    PolySummary s;
    s.min = lo;
    s.max = hi;
    return s;
  } else {
    PolySummary s = Summarize<true>(p);
    RequireFinite(s.min, s.max);
    return s;
  }
}

// Whether the whole number r is a multiple of the greatest common divisor of
// p's non-constant coefficients, whole numbers whose magnitudes sum to less
// than 2^53. Each term can only shrink the divisor, so the first partial
// divisor that goes into r settles it: one term for the common data.
template <class K>
bool OnWholeLattice(const Poly<K, double>& p, std::int64_t r) {
  std::int64_t g = 0;
  for (const auto& [key, c] : p) {
    if (key.empty()) continue;
    g = std::gcd(g, static_cast<std::int64_t>(c));
    if (r % g == 0) return true;
  }
  return r == 0;
}

// Shortest text that reads back to the same double.
std::string Shortest(double x) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, x + 0.0).ptr;
  return std::string(text, end);
}

// The values m + k t of the lattice on either side of [lower, upper] (a
// value within rounding of a bound counts as outside).
std::pair<double, double> Neighbours(double m, const Step& step, double lower, double upper) {
  const double a = static_cast<double>(step.a);
  const double g = static_cast<double>(step.g);
  const auto at = [&](double k) { return m + k * g / a; };
  double below = std::floor(a * (lower - m) / g);
  if (at(below) >= lower) below -= 1;
  double above = std::ceil(a * (upper - m) / g);
  if (at(above) <= upper) above += 1;
  return {at(below), at(above)};
}

// Whether none of the values m + k t (m the minimum of p, t the step) lies
// in [lower, upper], an end within rounding of one of them counting as it.
bool MissesSteps(const PolySummary& s, Step step, double lower, double upper) {
  const auto a = static_cast<double>(step.a);
  const auto g = static_cast<double>(step.g);
  return InwardEnd(a * (lower - s.min) / g, a / g, CloseTolerance(lower, s.min), true) >
         InwardEnd(a * (upper - s.min) / g, a / g, CloseTolerance(upper, s.min), false);
}

[[noreturn]] void RefuseOffLattice(double v, double m, Step step) {
  if (step.a == 0) step = Step{1, 1};
  const auto [below, above] = Neighbours(m, step, v, v);
  throw NoValueRefusal("the equality's value " + Shortest(v) +
                       " is no value of the polynomial: its values step by " +
                       Shortest(static_cast<double>(step.g) / static_cast<double>(step.a)) +
                       " from its minimum " + Shortest(m) + ", and the nearest to it are " +
                       Shortest(below) + " and " + Shortest(above));
}

// Refuses an equality p == v on real data, v given as the range [lower,
// upper] (one value, or two that Close takes for one) inside p's value range,
// where v is off p's lattice (NoValueRefusal); at_min and at_max tell v is an
// end of the range, which is on the lattice. Then refuses a penalty that
// could not hold the equality: p - v at the minimum, else (p - v)^2, over the
// steps of p's values (1 for integer-valued data and for data without a
// step). Integer coefficients compute exactly and pass. With `finest` above
// kMaxSlackResolution (a file's row), data without such a step are looked at
// once more for a finer one, down to 1/finest: off its values, v is refused
// the same way, though the penalty still takes unit steps.
template <class K, class C>
void RequireEquality(const Poly<K, C>& p, const PolySummary& s, double lower, double upper,
                     bool at_min, bool at_max, std::int64_t finest = kMaxSlackResolution) {
  if constexpr (!kIntCoef<C>) {
    const bool end = at_min || at_max;
    double t = 1.0;
    if (s.integral) {
      // Within 2^52 the ends, and so every coefficient and value, are exact
      // whole numbers; a value given as one needs no rounding.
      constexpr double kExact = 0x1p52;
      const bool exact = std::fabs(s.min) <= kExact && std::fabs(s.max) <= kExact;
      double k = lower;
      bool on = true;
      if (!exact || static_cast<double>(static_cast<std::int64_t>(k)) != k) {
        k = std::ceil(Snap(lower));
        on = k <= std::floor(Snap(upper));
      }
      if (on && !end && exact) {
        // Magnitudes that are all 1 (they sum to their number) have the divisor 1.
        on = (s.count > 0 && s.mass == s.count) ||
             OnWholeLattice(p, static_cast<std::int64_t>(k - s.min));
      }
      if (!on) RefuseOffLattice(lower, s.min, StepOf(p));
    } else if (const Step step = StepOf(p); step.a != 0) {
      if (!end && MissesSteps(s, step, lower, upper)) RefuseOffLattice(lower, s.min, step);
      t = static_cast<double>(step.g) / static_cast<double>(step.a);
    } else if (!end && finest > kMaxSlackResolution) {
      const Step fine = StepOf(p, finest);
      if (fine.a != 0 && MissesSteps(s, fine, lower, upper)) RefuseOffLattice(lower, s.min, fine);
    }
    RequireHeld(ConstantShape<K>(s, lower, t, !at_min));
  }
}

// The grid of [lower, upper] for a polynomial that is not integer-valued.
// Refuses (std::invalid_argument) a range that holds no value p can take,
// and (PenaltyRefusal) one whose steps do not fit in 32 bits: the slack of
// more than 2^31 steps t spans more than 2^31 t, far beyond what a penalty
// on steps t can hold.
template <class K>
SlackGrid MakeGrid(const Poly<K, double>& p, const PolySummary& summary, double lower,
                   double upper) {
  const double constant = summary.constant;
  constexpr double kMaxSteps = std::numeric_limits<std::int32_t>::max();
  constexpr double kWhole = 9007199254740992.0;  // 2^53: step counts still exact
  if (const Step step = StepOf(p); step.a != 0) {
    const double a = static_cast<double>(step.a);
    const double g = static_cast<double>(step.g);
    // The value tests' 1e-10: the slack takes no step that they reject.
    const double lo = InwardEnd(a * (lower - constant) / g, a / g, kZeroTolerance, true);
    const double hi = InwardEnd(a * (upper - constant) / g, a / g, kZeroTolerance, false);
    if (lo > hi) throw NoValueRefusal(kEmptyGridMessage);
    if (hi - lo <= kMaxSteps && std::fabs(lo) <= kWhole && std::fabs(hi) <= kWhole) {
      return SlackGrid{true, step, 0.0, static_cast<std::int64_t>(lo),
                       static_cast<std::int32_t>(hi - lo)};
    }
    throw PenaltyRefusal(
        TooFineBesideMessage(g / a, SlackShape<K>(summary, lower, upper, g / a, 1, false).mass));
  }
  const double steps = std::floor(Snap(upper - lower));
  if (!(steps <= kMaxSteps)) throw std::overflow_error(kSlackRangeMessage);
  return SlackGrid{false, Step{1, 1}, constant - lower, 0, static_cast<std::int32_t>(steps)};
}

// factor * (p - origin) - n steps: p with its constant replaced.
template <class K>
Poly<K, double> Offset(const Poly<K, double>& p, const SlackGrid& g, std::int64_t n,
                       double factor = 1.0) {
  Poly<K, double> d = factor == 1.0 ? p : p * factor;
  d.Erase(K{});
  d.AddTerm(K{}, factor * g.shift - g.Steps(n));
  return d;
}

// (p - S)^2 over the grid's slack S: binary slack variables with the
// encoding's weights in steps; for Ising polynomials (2p - S)^2 with
// S = 2 (lower end) + (width + sum of width spins) steps, as the integer
// form.
template <class K>
typename Constraint<K, double>::PenaltyFunc GridSlackPenalty(SlackGrid g, SlackEncoding encoding) {
  return [g, encoding](const Poly<K, double>& p, Quadratizer& q) {
    if constexpr (kBinaryKind<K>) {
      const Poly<Binary, double> steps = MakeSlack<double>(encoding, 0, g.width, q);
      const auto start = static_cast<std::int64_t>(steps.Coefficient(Binary{}));
      Poly<K, double> d = Offset(p, g, g.first + start);
      for (const auto& [key, w] : steps) {
        if (!key.empty()) d.AddTerm(key, -g.Steps(static_cast<std::int64_t>(w)));
      }
      return ReducedProduct<K, double>(d, d, q);
    } else {
      Poly<K, double> d = Offset(p, g, 2 * g.first + g.width, 2.0);
      const double spin = -g.Steps(1);
      for (std::int32_t i = 0; i < g.width; ++i) d.AddTerm(K{q.NewIndex()}, spin);
      return ReducedProduct<K, double>(d, d, q);
    }
  };
}

// (p - first value)(p - second value) for a grid of exactly two values that
// are the only ones p can take in the range.
template <class K>
typename Constraint<K, double>::PenaltyFunc GridEndpointPenalty(SlackGrid g) {
  return [g](const Poly<K, double>& p, Quadratizer& q) {
    return ReducedProduct<K, double>(Offset(p, g, g.first), Offset(p, g, g.first + 1), q);
  };
}

// The penalty of [lower, upper]. A polynomial with integer values is held to
// the integers of the range: the product of the two end differences when
// they are neighbours (no slack variable, and at an integer it cannot go
// negative), the slack penalty otherwise. Any other polynomial is held to the
// values of its grid the same way.
//
// Real data are refused where the penalty could not hold the range (see
// RequireHeld); integer coefficients compute exactly or raise.
//
// `zeros` tells where the penalty is 0: where the range holds, except for
// data without a step (kStepless).
template <class K, class C>
typename Constraint<K, C>::PenaltyFunc PenaltyByWidth(const Poly<K, C>& p, C lower, C upper,
                                                      SlackEncoding encoding, PenaltyZeros& zeros) {
  [[maybe_unused]] PolySummary summary;
  zeros = PenaltyZeros::kWhereItHolds;
  if constexpr (!kIntCoef<C>) {
    summary = Summarize(p);
    if (!summary.integral) {
      const SlackGrid g = MakeGrid(p, summary, lower, upper);
      if (!g.exact) zeros = PenaltyZeros::kStepless;
      const double t = g.Steps(1);
      const double lo = summary.constant - g.shift + g.Steps(g.first);
      const double hi = lo + g.Steps(g.width);
      if (g.exact && g.width == 1) {
        RequireHeld(SlackShape<K>(summary, lo, hi, t, 0, false));
        return GridEndpointPenalty<K>(g);
      }
      RequireHeld(SlackShape<K>(summary, lo, hi, t,
                                static_cast<double>(SlackCount<K>(0, g.width, encoding)), false));
      CheckSlackPenalty<K, C>(p, 0, g.width, encoding);
      return GridSlackPenalty<K>(g, encoding);
    }
  }
  const auto [a, b] = SlackRange(static_cast<double>(lower), static_cast<double>(upper));
  const bool endpoints = static_cast<std::int64_t>(b) - a == 1;
  if constexpr (!kIntCoef<C>) {
    const double count = endpoints ? 0.0 : static_cast<double>(SlackCount<K>(a, b, encoding));
    RequireHeld(SlackShape<K>(summary, a, b, 1.0, count, true));
  }
  if (!endpoints) CheckSlackPenalty<K, C>(p, a, b, encoding);
  if (endpoints) return EndpointProductPenalty<K, C>(static_cast<C>(a), static_cast<C>(b));
  return SlackPenalty<K, C>(a, b, encoding);
}

double ClampRatio(double ratio) {
  if (ratio < 0) return 0.0;
  if (ratio > 0.98) return 0.98;
  return ratio;
}

// The relaxation of R <= hi for R in [lo, hi]: the linear one maps lo to 0
// and hi to 1 (integer coefficients divide with truncation), the quadratic
// one is (R - t)^2 (divided by (hi - t)^2 for real coefficients, with hi - t
// taken as (1 - ratio)(hi - lo): the same value, but never rounded to zero
// when t is close to a large hi).
template <class C>
typename Constraint<Binary, C>::PenaltyFunc LinearRelaxationPenalty(C lo, C hi) {
  return [lo, hi](const Poly<Binary, C>& r, Quadratizer& q) {
    const Poly<Binary, C> d = r - lo;
    Poly<Binary, C> s;
    if constexpr (kIntCoef<C>) {
      const std::int64_t width = static_cast<std::int64_t>(hi) - lo;
      for (const auto& [key, c] : d) {
        s.AddTerm(key, static_cast<std::int32_t>(c / width));
      }
    } else {
      const double width = hi - lo;
      for (const auto& [key, c] : d) s.AddTerm(key, c / width);
    }
    return Reduce<Binary, C>(std::move(s), q);
  };
}

template <class C>
typename Constraint<Binary, C>::PenaltyFunc QuadraticRelaxationPenalty(C t, double width) {
  return [t, width](const Poly<Binary, C>& r, Quadratizer& q) {
    const Poly<Binary, C> d = r - t;
    Poly<Binary, C> square = d * d;
    if constexpr (!kIntCoef<C>) {
      const double scale = width * width;
      if (!(scale > 0)) throw ZeroDivisionError(kDivisionByZeroMessage);
      Poly<Binary, C> scaled;
      for (const auto& [key, c] : square) scaled.AddTerm(key, c / scale);
      square = std::move(scaled);
    }
    return Reduce<Binary, C>(std::move(square), q);
  };
}

// R <= bound for the stored polynomial R with range [rmin, rmax] (for
// greater_equal R = -p and bound = -b). `quadratic` selects the relaxation.
template <class C>
Constraint<Binary, C> RelaxationImpl(Poly<Binary, C> r, C rmin, C rmax, C bound, bool quadratic,
                                     double ratio, TextFunc<Binary, C> text,
                                     const std::string& label) {
  C m = rmax < bound ? rmax : bound;
  if (m < rmin) m = rmin;  // a bound within rounding below the minimum
  if (Near<C>(rmax, m)) return AlwaysSatisfied<Binary, C>(std::move(r), std::move(text), label);
  if (Near<C>(m, rmin)) {
    return Equality<Binary, C>(std::move(r), quadratic ? rmin : m, rmin, std::move(text), label);
  }
  const Condition<C> cond(ConditionKind::le, m);
  typename Constraint<Binary, C>::PenaltyFunc generator;
  if (quadratic) {
    const double rr = ClampRatio(ratio);
    C t;
    if constexpr (kIntCoef<C>) {
      const double v = static_cast<double>(m) * rr + static_cast<double>(rmin) * (1 - rr);
      t = static_cast<std::int32_t>(std::trunc(v));
    } else {
      t = (1 - rr) * rmin + rr * m;
    }
    generator = QuadraticRelaxationPenalty<C>(t, (1 - rr) * (static_cast<double>(m) - rmin));
  } else {
    generator = LinearRelaxationPenalty<C>(rmin, m);
  }
  return Assemble<Binary, C>(std::move(r), std::move(generator), std::move(text),
                             cond.EvalFuncDetector(), cond, label, PenaltyZeros::kRelaxed);
}

template <class K, class C>
Constraint<K, C> RelaxedLessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                                  bool quadratic, double ratio) {
  RejectNan(bound);
  const auto [pmin, pmax] = FiniteValueRange(p);
  if (Below(bound, pmin)) throw std::invalid_argument(kBelowMinimumMessage);
  if constexpr (!kBinaryKind<K>) {
    (void)pmax;
    (void)label;
    (void)quadratic;
    (void)ratio;
    throw std::runtime_error(kIsingRelaxationMessage);
  } else {
    return RelaxationImpl<C>(Poly<K, C>(p), pmin, pmax, bound, quadratic, ratio,
                             LessEqualText<K, C>(bound), label);
  }
}

template <class K, class C>
Constraint<K, C> RelaxedGreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                                     bool quadratic, double ratio) {
  RejectNan(bound);
  const auto [pmin, pmax] = FiniteValueRange(p);
  if (Below(pmax, bound)) throw std::invalid_argument(kAboveMaximumMessage);
  if constexpr (!kBinaryKind<K>) {
    (void)pmin;
    (void)label;
    (void)quadratic;
    (void)ratio;
    throw std::runtime_error(kIsingRelaxationMessage);
  } else {
    // The stored polynomial is -p with the bound -b; the text shows p again.
    const auto negate = [](C v) -> C {
      if constexpr (kIntCoef<C>) {
        if (v == std::numeric_limits<C>::min()) ThrowCoefficientOverflow();
      }
      return -v;
    };
    TextFunc<K, C> text = [bound](const Poly<K, C>& r) {
      return StreamText([&](std::ostream& os) { os << -r << " >= " << bound; });
    };
    return RelaxationImpl<C>(-p, negate(pmax), negate(pmin), negate(bound), quadratic, ratio,
                             std::move(text), label);
  }
}

SlackEncoding EncodingOf(InequalityFormulation method) {
  switch (static_cast<std::uint32_t>(method)) {
    case 0: return SlackEncoding::kUnary;
    case 1: return SlackEncoding::kBinary;
    case 2: return SlackEncoding::kInverseBinary;
    case 3: return SlackEncoding::kLinear;
    case 4: return SlackEncoding::kInverseLinear;
    default: return SlackEncoding::kAuto;
  }
}

template <class K, class C>
bool HasQuadraticTerm(const Poly<K, C>& p) {
  for (const auto& [key, c] : p) {
    if (key.size() >= 2) return true;
  }
  return false;
}

}  // namespace

// ---- slack -------------------------------------------------------------------

std::vector<std::int32_t> SlackWeights(SlackEncoding encoding, std::int32_t width) {
  std::vector<std::int32_t> w;
  if (width <= 0) return w;
  if (encoding == SlackEncoding::kAuto) {
    const auto unary = static_cast<std::uint32_t>(width);
    const std::uint32_t linear = LinearCost(width);
    const std::uint32_t binary = BinaryCost(width);
    if (unary <= linear && unary <= binary) {
      encoding = SlackEncoding::kUnary;
    } else if (linear <= binary) {
      encoding = SlackEncoding::kLinear;
    } else {
      encoding = SlackEncoding::kBinary;
    }
  }
  switch (encoding) {
    case SlackEncoding::kUnary:
      w.assign(static_cast<std::size_t>(width), 1);
      break;
    case SlackEncoding::kBinary:
    case SlackEncoding::kInverseBinary: {
      const std::int32_t k = Log2Floor(static_cast<std::uint32_t>(width) + 1u);
      std::int64_t covered = 0;
      for (std::int32_t i = 0; i < k; ++i) {
        w.push_back(std::int32_t{1} << i);
        covered += w.back();
      }
      if (covered < width) w.push_back(static_cast<std::int32_t>(width - covered));
      break;
    }
    case SlackEncoding::kLinear:
    case SlackEncoding::kInverseLinear:
    default: {
      const std::int32_t m = IntegerSqrt(width);
      for (std::int32_t i = 1; i < m; ++i) {
        w.push_back(i);
        w.push_back(i);
      }
      w.push_back(m);
      const std::int32_t r = width - m * m;
      if (r == 1) {
        w.push_back(1);
      } else if (r >= 2) {
        w.push_back(r / 2);
        w.push_back(r - r / 2);
      }
      break;
    }
  }
  return w;
}

template <class C>
Poly<Binary, C> MakeSlack(SlackEncoding encoding, std::int32_t lo, std::int32_t hi, Quadratizer& q) {
  const bool inverse =
      encoding == SlackEncoding::kInverseBinary || encoding == SlackEncoding::kInverseLinear;
  Poly<Binary, C> s;
  if (lo == hi) {
    s += static_cast<C>(lo);
    return s;
  }
  const std::int64_t width = static_cast<std::int64_t>(hi) - lo;
  if (width > std::numeric_limits<std::int32_t>::max()) throw std::overflow_error(kSlackRangeMessage);
  const std::vector<std::int32_t> weights = SlackWeights(encoding, static_cast<std::int32_t>(width));
  s.Reserve(weights.size() + 1);
  for (const std::int32_t w : weights) {
    s.AddTerm(Binary{q.NewIndex()}, static_cast<C>(inverse ? -w : w));
  }
  s += static_cast<C>(inverse ? hi : lo);
  return s;
}

std::pair<std::int32_t, std::int32_t> SlackRange(double lower, double upper) {
  if (std::isnan(lower) || std::isnan(upper)) throw std::invalid_argument(kNanBoundMessage);
  // Lower end rounded up, upper end rounded down: the slack never reaches a
  // value outside [lower, upper].
  const double a = std::ceil(Snap(lower));
  const double b = std::floor(Snap(upper));
  if (a > b) throw NoValueRefusal(kEmptySlackMessage);
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (!(a >= kMin && b <= kMax) || b - a > kMax) throw std::overflow_error(kSlackRangeMessage);
  return {static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)};
}

// ---- value range and texts -------------------------------------------------------

template <class K, class C>
std::pair<C, C> ValueRange(const Poly<K, C>& p) {
  // 64-bit integers for integer coefficients, compensated sums for doubles.
  struct WideSum {
    std::int64_t sum = 0;
    void Add(std::int64_t v) { sum += v; }
    std::int64_t Value() const { return sum; }
  };
  using Acc = std::conditional_t<kIntCoef<C>, WideSum, CompensatedSum>;
  Acc lo;
  Acc hi;
  for (const auto& [key, c] : p) AddToRange(lo, hi, key, c);
  if constexpr (kIntCoef<C>) {
    if (!std::in_range<std::int32_t>(lo.Value()) || !std::in_range<std::int32_t>(hi.Value())) {
      ThrowCoefficientOverflow();
    }
    return {static_cast<C>(lo.Value()), static_cast<C>(hi.Value())};
  } else {
    return {lo.Value(), hi.Value()};
  }
}

template <class K, class C>
TextFunc<K, C> LessEqualText(C bound) {
  return [bound](const Poly<K, C>& p) {
    return StreamText([&](std::ostream& os) { os << p << " <= " << bound; });
  };
}

template <class K, class C>
TextFunc<K, C> GreaterEqualText(C bound) {
  return [bound](const Poly<K, C>& p) {
    return StreamText([&](std::ostream& os) { os << p << " >= " << bound; });
  };
}

template <class K, class C>
TextFunc<K, C> ClampText(C lower, C upper) {
  return [lower, upper](const Poly<K, C>& p) {
    return StreamText([&](std::ostream& os) { os << lower << " <= " << p << " <= " << upper; });
  };
}

// ---- equality ------------------------------------------------------------------------

template <class K, class C>
Constraint<K, C> EqualToImpl(Poly<K, C> p, C value, bool value_is_min, TextFunc<K, C> text,
                             const std::string& label) {
  return Equality<K, C>(std::move(p), value, value_is_min ? std::optional<C>(value) : std::nullopt,
                        std::move(text), label);
}

template <class K, class C>
Constraint<K, C> EqualToImpl(const Poly<K, C>& p, C value, bool value_is_min,
                             const std::string& label) {
  const Condition<C> cond(ConditionKind::eq, value);
  return EqualToImpl<K, C>(Poly<K, C>(p), value, value_is_min,
                           cond.template StrFuncDetector<Poly<K, C>>(), label);
}

namespace {

// EqualTo, with the finest step RequireEquality looks for.
template <class K, class C>
Constraint<K, C> EqualToWithin(const Poly<K, C>& p, C value, const std::string& label,
                               std::int64_t finest) {
  RejectNan(value);
  // Real data: the range and the check of the penalty from one pass.
  const PolySummary summary = EqualitySummary(p);
  const auto lo = static_cast<C>(summary.min);
  const auto hi = static_cast<C>(summary.max);
  if (Below(value, lo) || Below(hi, value)) throw std::invalid_argument(kOutOfRangeMessage);
  const bool at_min = !Below(lo, value);
  const C v = at_min ? lo : value;
  RequireEquality(p, summary, v, v, at_min, !Below(value, hi), finest);
  const Condition<C> cond(ConditionKind::eq, value);
  return Equality<K, C>(Poly<K, C>(p), value, at_min ? std::optional<C>(lo) : std::nullopt,
                        cond.template StrFuncDetector<Poly<K, C>>(), label);
}

}  // namespace

template <class K, class C>
Constraint<K, C> EqualTo(const Poly<K, C>& p, C value, const std::string& label) {
  return EqualToWithin(p, value, label, kMaxSlackResolution);
}

// ---- ranges with slack -------------------------------------------------------------------

template <class K, class C>
Constraint<K, C> ClampImpl(const Poly<K, C>& p, C lower, C upper, bool lower_is_min,
                           bool upper_is_max, TextFunc<K, C> text, const std::string& label,
                           SlackEncoding encoding) {
  Poly<K, C> copy(p);
  if (lower_is_min && upper_is_max) {
    return AlwaysSatisfied<K, C>(std::move(copy), std::move(text), label);
  }
  if (Close(lower, upper)) {
    // A single value, held as equal_to holds it.
    if constexpr (!kIntCoef<C>) {
      RequireEquality(p, EqualitySummary(p), lower, upper, lower_is_min, upper_is_max);
    }
    return EqualToImpl<K, C>(std::move(copy), lower, lower_is_min, std::move(text), label);
  }
  PenaltyZeros zeros;
  auto generator = PenaltyByWidth<K, C>(p, lower, upper, encoding, zeros);
  if (!lower_is_min && !upper_is_max) {
    Constraint<K, C> c = Assemble<K, C>(std::move(copy), std::move(generator), std::move(text),
                                        RangeTest<C>(lower, upper), std::nullopt, label, zeros);
    c.range.emplace(lower, upper);
    return c;
  }
  const Condition<C> cond = lower_is_min ? Condition<C>(ConditionKind::le, upper)
                                         : Condition<C>(ConditionKind::ge, lower);
  return Assemble<K, C>(std::move(copy), std::move(generator), std::move(text),
                        cond.EvalFuncDetector(), cond, label, zeros);
}

template <class K, class C>
Constraint<K, C> LessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                           SlackEncoding encoding) {
  RejectNan(bound);
  const auto [pmin, pmax] = FiniteValueRange(p);
  if (Below(bound, pmin)) throw std::invalid_argument(kBelowMinimumMessage);
  const bool upper_is_max = !Below(bound, pmax);
  const C upper = upper_is_max ? pmax : Close(bound, pmin) ? pmin : bound;
  return ClampImpl<K, C>(p, pmin, upper, true, upper_is_max, LessEqualText<K, C>(bound), label,
                         encoding);
}

template <class K, class C>
Constraint<K, C> GreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                              SlackEncoding encoding) {
  RejectNan(bound);
  const auto [pmin, pmax] = FiniteValueRange(p);
  if (Below(pmax, bound)) throw std::invalid_argument(kAboveMaximumMessage);
  const bool lower_is_min = !Below(pmin, bound);
  const C lower = lower_is_min ? pmin : Close(bound, pmax) ? pmax : bound;
  return ClampImpl<K, C>(p, lower, pmax, lower_is_min, true, GreaterEqualText<K, C>(bound), label,
                         encoding);
}

template <class K, class C>
Constraint<K, C> Clamp(const Poly<K, C>& p, C lower, C upper, const std::string& label,
                       SlackEncoding encoding) {
  RejectNan(lower);
  RejectNan(upper);
  const auto [pmin, pmax] = FiniteValueRange(p);
  if (lower > upper) throw std::invalid_argument(kClampOrderMessage);
  if (Below(upper, pmin)) throw std::invalid_argument(kClampBelowMinimumMessage);
  if (Below(pmax, lower)) throw std::invalid_argument(kAboveMaximumMessage);
  const bool lower_is_min = !Below(pmin, lower);
  const bool upper_is_max = !Below(upper, pmax);
  const C lo = lower_is_min ? pmin : Close(lower, pmax) ? pmax : lower;
  const C hi = upper_is_max ? pmax : Close(upper, pmin) ? pmin : upper;
  return ClampImpl<K, C>(p, lo, hi, lower_is_min, upper_is_max, ClampText<K, C>(lower, upper),
                         label, encoding);
}

// ---- rows of model files ------------------------------------------------------------------

namespace {

// What the 1e-10 zero rule took from the product (x - lower)(x - upper):
// the sum of the magnitudes by which its terms differ from those of the same
// product formed 2^k times larger, where the rule takes nothing that
// matters. Scaling by a power of two rounds every product and sum alike, so
// the difference is what the rule took.
double DroppedMass(const BinaryPoly& x, double lower, double upper, const BinaryPoly& product) {
  double largest = std::max(std::fabs(lower), std::fabs(upper));
  for (const auto& [key, c] : x) largest = std::max(largest, std::fabs(c));
  if (!(largest > 0)) return 0.0;
  // Products of factors up to 2^400 stay finite.
  const int k = std::min(64, 400 - std::ilogb(largest));
  if (k <= 0) return 0.0;
  const double scale = std::ldexp(1.0, k);
  const BinaryPoly scaled = (x * scale - lower * scale) * (x * scale - upper * scale);
  CompensatedSum dropped;
  for (const auto& [key, c] : scaled) {
    dropped.Add(std::fabs(std::ldexp(c, -2 * k) - product.Coefficient(key)));
  }
  return dropped.Value() * (1 + 0x1p-40);
}

// A row whose bounds lie inside p's value range but hold none of its values
// (its values step by `step` from its minimum, none in [lower, upper]): kept
// as a constraint that holds nowhere, with the penalty (p - lower)(p -
// upper). Every value of p lies on its lattice outside [lower, upper], so the
// exact penalty costs at least its value at the nearest lattice value on
// either side; where that, less the rounding allowance of the built penalty
// and what the zero rule took from it, would come below 1e-9, a constant
// makes up the difference.
Constraint<Binary, double> NeverMet(const BinaryPoly& p, const PolySummary& s, Step step,
                                    double lower, double upper, TextFunc<Binary, double> text,
                                    std::optional<Condition<double>> condition,
                                    const std::string& label) {
  double least = 0.0;
  double t = 1.0;
  if (step.a != 0) {
    t = static_cast<double>(step.g) / static_cast<double>(step.a);
    const auto [below, above] = Neighbours(s.min, step, lower, upper);
    least = std::min((lower - below) * (upper - below), (above - lower) * (above - upper));
  }
  const double reach =
      least * (1 - 0x1p-40) - Allowance(SlackShape<Binary>(s, lower, upper, t, 0, false));
  auto generator = [lower, upper, reach](const BinaryPoly& x, Quadratizer& q) {
    BinaryPoly product = (x - lower) * (x - upper);
    const double floor = reach - DroppedMass(x, lower, upper, product);
    BinaryPoly penalty = Reduce<Binary, double>(std::move(product), q, DegreeAtMost(x, 1));
    if (floor < kClearOfZero) penalty += std::max(kClearOfZero - floor, 2 * kZeroTolerance);
    return penalty;
  };
  Constraint<Binary, double> c =
      Assemble<Binary, double>(BinaryPoly(p), std::move(generator), std::move(text),
                               [](double) { return false; }, condition, label);
  // A range that holds nowhere is still the two bounds it was read with.
  if (!condition) c.range.emplace(lower, upper);
  return c;
}

// The builders look for the step of p's values up to kMaxSlackResolution and
// take data without one as unit steps, which tells nothing about the values
// p meets. A row whose data step more finely, down to kFileRowResolution, and
// whose bounds [lower, upper] lie inside its value range but hold none of
// the values on those steps meets none of its values either: that step, or
// nothing. Bounds that the builders refuse (reversed, NaN, beyond the value
// range) give nothing, and the builders refuse them.
std::optional<Step> FinerStepMissed(const BinaryPoly& p, const PolySummary& s, double lower,
                                    double upper) {
  if (!std::isfinite(s.min) || !std::isfinite(s.max) || !(lower <= upper) ||
      Below(upper, s.min) || Below(s.max, lower)) {
    return std::nullopt;
  }
  const Step step = StepOf(p, kFileRowResolution);
  if (step.a == 0 || !MissesSteps(s, step, lower, upper)) return std::nullopt;
  return step;
}

// The step of p's values that tells a file's row meets none of them: the
// builders' one, or a finer one.
Step RowStep(const BinaryPoly& p) {
  const Step step = StepOf(p);
  return step.a != 0 ? step : StepOf(p, kFileRowResolution);
}

}  // namespace

Constraint<Binary, double> EqualToRow(const BinaryPoly& p, double value, const std::string& label) {
  try {
    return EqualToWithin<Binary, double>(p, value, label, kFileRowResolution);
  } catch (const NoValueRefusal&) {
    const Condition<double> cond(ConditionKind::eq, value);
    return NeverMet(p, Summarize<true>(p), RowStep(p), value, value,
                    cond.template StrFuncDetector<BinaryPoly>(), cond, label);
  }
}

Constraint<Binary, double> ClampRow(const BinaryPoly& p, double lower, double upper,
                                    const std::string& label, SlackEncoding encoding) {
  const TextFunc<Binary, double> text = ClampText<Binary, double>(lower, upper);
  // Data with a step the builders see are settled by them; only finer data
  // take a second look, at the cost of one pass over the coefficients.
  if (Resolution(p, kFileRowResolution) > kMaxSlackResolution) {
    const PolySummary s = Summarize<true>(p);
    if (const std::optional<Step> step = FinerStepMissed(p, s, lower, upper)) {
      return NeverMet(p, s, *step, lower, upper, text, std::nullopt, label);
    }
  }
  try {
    return Clamp<Binary, double>(p, lower, upper, label, encoding);
  } catch (const NoValueRefusal&) {
    return NeverMet(p, Summarize<true>(p), StepOf(p), lower, upper, text, std::nullopt, label);
  }
}

double NonStrictBound(const BinaryPoly& p, ConditionKind kind, double bound) {
  const bool less = kind == ConditionKind::lt;
  // The strict test of the condition, as Condition computes it.
  const double threshold = less ? bound + (-kZeroTolerance) : bound + kZeroTolerance;
  const double constant = p.Constant();
  if (!std::isfinite(threshold)) return threshold - constant;
  const double toward = less ? -1.0 : 1.0;  // the side on which the test holds
  const auto holds = [&](double v) { return less ? v < threshold : v > threshold; };
  if (const Step step = StepOf(p); step.a != 0) {
    // The values of p without its constant are the multiples of t = g/a.
    const auto a = static_cast<double>(step.a);
    const auto g = static_cast<double>(step.g);
    const auto value = [&](double k) { return k * g / a; };
    const double x = a * (threshold - constant) / g;
    double k = less ? std::floor(x) : std::ceil(x);
    // The division rounds: one step either way settles it.
    if (!holds(constant + value(k))) {
      k += toward;
    } else if (holds(constant + value(k - toward))) {
      k -= toward;
    }
    return value(k);
  }
  // Without a step: the last double r whose test (r +- 1e-10) still holds
  // only where the strict one does, in the terms of p less its constant.
  const double target = threshold - constant;
  const double away = less ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
  const auto test = [&](double r) { return less ? r + kZeroTolerance : r + (-kZeroTolerance); };
  const auto inside = [&](double r) { return less ? test(r) < target : test(r) > target; };
  double r = target + toward * kZeroTolerance;
  while (!inside(r)) r = std::nextafter(r, away);
  for (double next = std::nextafter(r, -away); inside(next); next = std::nextafter(next, -away)) {
    r = next;
  }
  return r;
}

// ---- relaxations --------------------------------------------------------------------------

template <class K, class C>
Constraint<K, C> LessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                           LinearPenaltyRelaxationTag) {
  return RelaxedLessEqual<K, C>(p, bound, label, false, 0.0);
}

template <class K, class C>
Constraint<K, C> LessEqual(const Poly<K, C>& p, C bound, const std::string& label,
                           QuadraticPenaltyRelaxationTag, double ratio) {
  return RelaxedLessEqual<K, C>(p, bound, label, true, ratio);
}

template <class K, class C>
Constraint<K, C> GreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                              LinearPenaltyRelaxationTag) {
  return RelaxedGreaterEqual<K, C>(p, bound, label, false, 0.0);
}

template <class K, class C>
Constraint<K, C> GreaterEqual(const Poly<K, C>& p, C bound, const std::string& label,
                              QuadraticPenaltyRelaxationTag, double ratio) {
  return RelaxedGreaterEqual<K, C>(p, bound, label, true, ratio);
}

// ---- dispatch ---------------------------------------------------------------------------------

template <class K, class C>
Constraint<K, C> LessEqualSelect(const Poly<K, C>& p, C bound, const std::string& label,
                                 InequalityFormulation method, double ratio) {
  switch (static_cast<std::uint32_t>(method)) {
    case 5: return RelaxedLessEqual<K, C>(p, bound, label, !HasQuadraticTerm(p), ratio);
    case 6: return RelaxedLessEqual<K, C>(p, bound, label, false, ratio);
    case 7: return RelaxedLessEqual<K, C>(p, bound, label, true, ratio);
    default: return LessEqual<K, C>(p, bound, label, EncodingOf(method));
  }
}

template <class K, class C>
Constraint<K, C> GreaterEqualSelect(const Poly<K, C>& p, C bound, const std::string& label,
                                    InequalityFormulation method, double ratio) {
  switch (static_cast<std::uint32_t>(method)) {
    case 5: return RelaxedGreaterEqual<K, C>(p, bound, label, !HasQuadraticTerm(p), ratio);
    case 6: return RelaxedGreaterEqual<K, C>(p, bound, label, false, ratio);
    case 7: return RelaxedGreaterEqual<K, C>(p, bound, label, true, ratio);
    default: return GreaterEqual<K, C>(p, bound, label, EncodingOf(method));
  }
}

template <class K, class C>
Constraint<K, C> ClampSelect(const Poly<K, C>& p, C lower, C upper, const std::string& label,
                             InequalityFormulation method) {
  return Clamp<K, C>(p, lower, upper, label, EncodingOf(method));
}

#define LIBSORN_ENCODING_INSTANCE(K, C)                                                      \
  template std::pair<C, C> ValueRange(const Poly<K, C>&);                                    \
  template TextFunc<K, C> LessEqualText(C);                                                  \
  template TextFunc<K, C> GreaterEqualText(C);                                               \
  template TextFunc<K, C> ClampText(C, C);                                                   \
  template Constraint<K, C> EqualToImpl(const Poly<K, C>&, C, bool, const std::string&);      \
  template Constraint<K, C> EqualToImpl(Poly<K, C>, C, bool, TextFunc<K, C>,                 \
                                        const std::string&);                                 \
  template Constraint<K, C> EqualTo(const Poly<K, C>&, C, const std::string&);               \
  template Constraint<K, C> ClampImpl(const Poly<K, C>&, C, C, bool, bool, TextFunc<K, C>,   \
                                      const std::string&, SlackEncoding);                    \
  template Constraint<K, C> LessEqual(const Poly<K, C>&, C, const std::string&, SlackEncoding); \
  template Constraint<K, C> GreaterEqual(const Poly<K, C>&, C, const std::string&,           \
                                         SlackEncoding);                                     \
  template Constraint<K, C> Clamp(const Poly<K, C>&, C, C, const std::string&, SlackEncoding); \
  template Constraint<K, C> LessEqual(const Poly<K, C>&, C, const std::string&,              \
                                      LinearPenaltyRelaxationTag);                           \
  template Constraint<K, C> LessEqual(const Poly<K, C>&, C, const std::string&,              \
                                      QuadraticPenaltyRelaxationTag, double);                \
  template Constraint<K, C> GreaterEqual(const Poly<K, C>&, C, const std::string&,           \
                                         LinearPenaltyRelaxationTag);                        \
  template Constraint<K, C> GreaterEqual(const Poly<K, C>&, C, const std::string&,           \
                                         QuadraticPenaltyRelaxationTag, double);             \
  template Constraint<K, C> LessEqualSelect(const Poly<K, C>&, C, const std::string&,        \
                                            InequalityFormulation, double);                  \
  template Constraint<K, C> GreaterEqualSelect(const Poly<K, C>&, C, const std::string&,     \
                                               InequalityFormulation, double);               \
  template Constraint<K, C> ClampSelect(const Poly<K, C>&, C, C, const std::string&,          \
                                        InequalityFormulation);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_ENCODING_INSTANCE)
#undef LIBSORN_ENCODING_INSTANCE
template Poly<Binary, double> MakeSlack(SlackEncoding, std::int32_t, std::int32_t, Quadratizer&);
template Poly<Binary, std::int32_t> MakeSlack(SlackEncoding, std::int32_t, std::int32_t,
                                             Quadratizer&);

}  // namespace libsorn::constraint
