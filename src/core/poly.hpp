#pragma once
// Polynomials over binary (0/1) or Ising (-1/+1) variables.
//
//   Poly<K, C>   K = Binary | Ising (monomial kind), C = double | int32_t.
//   BinaryPoly = Poly<Binary,double>, BinaryIntPoly = Poly<Binary,int32_t>,
//   IsingPoly  = Poly<Ising,double>,  IsingIntPoly  = Poly<Ising,int32_t>.
//
// A Poly is a value: a print letter (`symbol()`, 'q' for binary polynomials,
// the current IsingSymbol for Ising ones) and a map monomial -> coefficient.
// Zero rule: a double coefficient with |c| <= 1e-10, or an integer 0, is never
// stored. Every operation that adds a coefficient into a map goes through the
// one merge function (detail::MergeTerm), which enforces it.
//
// Integer coefficients never wrap: any sum, product, power, negation or
// conversion whose result does not fit in int32_t raises std::overflow_error
// and leaves the operand unchanged. Division by zero raises
// libsorn::ZeroDivisionError (core/errors.hpp), also leaving the operand as is.
//
// The term map holds up to two terms inside the polynomial and more in a flat
// hash table (core/term_store.hpp): entries move when it grows and when the
// polynomial itself is moved, so never keep a reference/iterator into
// `terms()` across a change or a move of the polynomial. Its iteration order
// is unspecified; the text form sorts.
//
// Copies share one term map until one of them changes (copy on write): a
// model, a constraint or a result that keeps a copy of a large polynomial
// costs no memory until someone writes to it. Every write goes through Mut(),
// which first gives this polynomial a map of its own when it is shared.
//
// Main API (all members are explicitly instantiated in poly.cpp for the four
// variants; the header declares them `extern template`):
//   construction   Poly(), explicit Poly(number), Poly(first,last),
//                  Poly({{m,c},...}), Poly(term, term), Zero(), One(),
//                  explicit Poly(const Poly<K,int32_t>&) (double variants)
//   access         symbol()/set_symbol(), terms(), size(), empty(),
//                  begin()/end(), Coefficient(m), Contains(m),
//                  AddTerm(m, c) (the merge rule), Erase(m), Clear(), Reserve(n),
//                  Constant() (BinaryPoly)
//   additive       += monomial | Poly | constant (| BinaryIntPoly for BinaryPoly),
//                  -= Poly | constant, a + b, a - b (rvalue forms reuse
//                  storage), p + c, c + p, p - c, c - p, unary -
//   products       a * b, a *= b (self allowed), Pow(n)
//   scalar         p * int32_t, p * double (double variants), k * p,
//                  p *= k, p / k, p /= k (integer variants truncate),
//                  intpoly / double -> double poly, AssignTruncated(doublepoly)
//   logical        a | b, a ^ b, OrAssign(b), XorAssign(b), |=, ^= (binary only)
//   evaluation     Evaluate(span<const int32_t> | map<uint32,int32> |
//                  map<uint64,int32>), Substitute(map<uint32,int32>),
//                  SubstituteTerm(m, map)
//   conversions    ToIsing(ascending) (BinaryPoly), ToBinary(ascending) (Ising
//                  variants), ToIntPoly(p), ToDoublePoly(p, k),
//                  BinaryMonomialToIsing(m, asc), IsingMonomialToBinary<C>(m, asc)
//   text           operator<<(ostream&, p), ToString(p)
//   equality       a == b compares the terms (not the letters)

#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/errors.hpp"
#include "core/monomial.hpp"
#include "core/table_allocator.hpp"
#include "core/term_store.hpp"

namespace libsorn {

inline constexpr double kZeroTolerance = 1e-10;

// Letters at load time; Zero()/One() and the tests rely on them.
inline constexpr char kDefaultBinaryPolySymbol = 'q';
inline constexpr char kDefaultIsingSymbol = 's';
inline constexpr char kDefaultBinarySymbol = 'x';

template <class C>
inline constexpr bool kIsIntegerCoef = std::is_same_v<C, std::int32_t>;

// Zero test of a coefficient (also used for intermediate wide sums).
template <class V>
constexpr bool IsZeroCoef(V v) noexcept {
  if constexpr (std::is_floating_point_v<V>) {
    return std::fabs(v) <= kZeroTolerance;
  } else {
    return v == 0;
  }
}

// What differs between the four variants.
template <class K, class C>
struct PolyTraits {
  static_assert(std::is_same_v<K, Binary> || std::is_same_v<K, Ising>);
  static_assert(std::is_same_v<C, double> || std::is_same_v<C, std::int32_t>);
  static constexpr bool is_binary = std::is_same_v<K, Binary>;
  static constexpr bool is_ising = !is_binary;
  static constexpr bool is_integer = kIsIntegerCoef<C>;
  static constexpr double zero_tolerance = kZeroTolerance;
  static constexpr bool IsZero(C c) noexcept { return IsZeroCoef(c); }
  // Letter given to a newly built polynomial.
  static char DefaultSymbol() noexcept {
    if constexpr (is_binary) {
      return kDefaultBinaryPolySymbol;
    } else {
      return IsingSymbol;
    }
  }
  // Process-wide letter read by MonomialToString for this kind.
  static char& PrintSymbol() noexcept {
    if constexpr (is_binary) {
      return BinarySymbol;
    } else {
      return IsingSymbol;
    }
  }
};

// Arithmetic types accepted by the constant constructor.
template <class T>
concept PolyConstant =
    std::is_arithmetic_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

// Converts a number to the coefficient type C. Integer targets truncate doubles
// toward zero; NaN, infinities and values outside int32_t raise
// std::overflow_error.
template <class C, class T>
C ToCoef(T v) {
  if constexpr (std::is_same_v<C, double>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? 1 : 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    const double t = std::trunc(static_cast<double>(v));
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
      throw std::overflow_error(kCoefficientRangeMessage);
    }
    return static_cast<std::int32_t>(t);
  } else {
    if (!std::in_range<std::int32_t>(v)) throw std::overflow_error(kCoefficientRangeMessage);
    return static_cast<std::int32_t>(v);
  }
}

template <class K, class C>
class Poly;

// Applies X(K, C) to each of the four variants: the one list behind every
// explicit instantiation and its extern declaration.
#define LIBSORN_FOR_EACH_POLY_VARIANT(X) \
  X(Binary, double)                      \
  X(Binary, std::int32_t)                \
  X(Ising, double)                       \
  X(Ising, std::int32_t)

using BinaryPoly = Poly<Binary, double>;
using BinaryIntPoly = Poly<Binary, std::int32_t>;
using IsingPoly = Poly<Ising, double>;
using IsingIntPoly = Poly<Ising, std::int32_t>;

using IndexValueMap = std::unordered_map<std::uint32_t, std::int32_t>;
using NumberValueMap = std::unordered_map<std::uint64_t, std::int32_t>;

template <class K, class C>
class Poly {
 public:
  using Key = K;
  using Coef = C;
  using Traits = PolyTraits<K, C>;
  using TermMap = TermStore<K, C>;
  using Term = std::pair<K, C>;
  using const_iterator = typename TermMap::const_iterator;
  static constexpr bool kIsBinary = Traits::is_binary;
  static constexpr bool kIsIsing = Traits::is_ising;
  static constexpr bool kIsInteger = Traits::is_integer;

  // ---- construction -------------------------------------------------------
  Poly() : symbol_(Traits::DefaultSymbol()) {}

  // The constant polynomial (no term when the converted value is zero).
  template <PolyConstant T>
  explicit Poly(T constant) : Poly() {
    AddTerm(K{}, ToCoef<C>(constant));
  }

  // Terms merged in range order by the merge rule.
  template <std::input_iterator It>
  Poly(It first, It last) : Poly() {
    for (; first != last; ++first) AddTerm(first->first, first->second);
  }
  Poly(std::initializer_list<Term> terms) : Poly(terms.begin(), terms.end()) {}
  Poly(const Term& a, const Term& b) : Poly() {
    AddTerm(a.first, a.second);
    AddTerm(b.first, b.second);
  }

  // Integer -> double coefficients, same terms; the letter is the default one.
  template <class C2>
    requires(!kIsInteger && std::is_same_v<C2, std::int32_t>)
  explicit Poly(const Poly<K, C2>& other) : Poly() {
    Reserve(other.size());
    for (const auto& [m, c] : other) AddTerm(m, static_cast<double>(c));
  }

  Poly(const Poly&) = default;
  Poly(Poly&&) noexcept = default;
  Poly& operator=(const Poly&) = default;
  Poly& operator=(Poly&&) noexcept = default;
  ~Poly() = default;

  // The variant's constants, built once ('q' or 's' letter).
  static const Poly& Zero();
  static const Poly& One();

  // ---- access ---------------------------------------------------------------
  char symbol() const noexcept { return symbol_; }
  void set_symbol(char s) noexcept { symbol_ = s; }
  const TermMap& terms() const noexcept { return terms_; }
  std::size_t size() const noexcept { return terms_.size(); }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept { return terms().begin(); }
  const_iterator end() const noexcept { return terms().end(); }
  bool Contains(const K& m) const { return terms_.contains(m); }
  // Coefficient of m, 0 when absent.
  C Coefficient(const K& m) const {
    auto it = terms_.find(m);
    return it == terms_.end() ? C{} : it->second;
  }
  // The merge rule: adds c to the coefficient of m (insert / update / erase).
  void AddTerm(const K& m, C c);
  void AddTerm(K&& m, C c);
  // AddTerm(m, value(c)) for every term (m, c) of `from`, in its order
  // (defined with the merge rule, core/merge_term.hpp), each after a step
  // (NoStep, or a check for Ctrl-C; see ForEachTerm).
  template <class P, class F, class Step = NoStep>
  void AddTermsOf(const P& from, F&& value, Step step = {});
  // Removes the term of m; false when there was none.
  bool Erase(const K& m) {
    if (!Contains(m)) return false;
    Mut().erase(m);
    return true;
  }
  void Clear() noexcept { terms_.Reset(); }
  void Reserve(std::size_t n) {
    if (n <= size()) return;
    terms_.ReserveOwn(n);
  }
  // Gives back table room far beyond the terms held (after a generous Reserve).
  void ShrinkToFit() {
    if (!terms_.is_table()) return;
    Mut().rehash(0);
    terms_.ShrinkToInline();
  }
  // Takes over a finished table whose keys may borrow their index lists from
  // `keys` (see KeyArena); the polynomial keeps the arena with the table.
  void AdoptTable(typename TermMap::Table&& t, std::unique_ptr<KeyArena> keys) {
    terms_.Assign(std::move(t), std::move(keys));
  }
  // True when both polynomials read the same term map (copies not yet written).
  bool SharesTermsWith(const Poly& other) const noexcept { return terms_.SharesTableWith(other.terms_); }
  // Constant term as a double (0.0 when absent).
  double Constant() const
    requires(kIsBinary && !kIsInteger);

  // ---- additive arithmetic ----------------------------------------------
  Poly& operator+=(const K& key);
  Poly& operator+=(K&& key);
  Poly& operator+=(const Poly& other);
  Poly& operator+=(const Poly<Binary, std::int32_t>& other)
    requires(kIsBinary && !kIsInteger);
  Poly& operator+=(C constant);
  Poly& operator+=(std::int32_t constant)
    requires(!kIsInteger)
  {
    return *this += static_cast<double>(constant);
  }
  Poly& operator-=(const Poly& other);
  Poly& operator-=(C constant);
  // *this += other with step() called before each term: a check for Ctrl-C,
  // so `other` must be one that the check cannot change (see Steady in
  // core/interrupt.hpp); a long growth of the table is made a step at a time
  // (MergeTermStepwise). An interrupted sum is left part done.
  template <class Step>
  Poly& AddStepwise(const Poly& other, Step step);

  // a + b: letter of a. a - b: letter of b (a&& - b&&: letter of a).
  Poly operator+(const Poly& b) const&;
  Poly operator+(const Poly& b) &&;
  Poly operator-(const Poly& b) const&;
  Poly operator-(const Poly& b) &&;
  Poly operator-(Poly&& b) const&;
  Poly operator-(Poly&& b) &&;
  Poly operator+(C constant) const;
  Poly operator-(C constant) const;
  // c - p, with p's letter.
  Poly SubtractedFrom(C constant) const&;
  Poly SubtractedFrom(C constant) &&;
  Poly operator-() const&;
  Poly operator-() &&;

  // ---- products and powers ---------------------------------------------
  Poly& operator*=(const Poly& other);     // keeps this letter; other may be *this
  Poly operator*(const Poly& b) const;     // new polynomial, default letter
  Poly Pow(std::uint64_t exponent) const;  // repeated multiplication; Pow(0) == One()

  // ---- scalar multiplication and division -------------------------------
  // New polynomials carry the default letter; in-place forms keep theirs.
  Poly operator*(std::int32_t k) const;
  Poly operator*(double k) const
    requires(!kIsInteger);
  Poly& operator*=(C k);
  Poly operator/(C k) const;  // integer variants: quotient truncated toward 0
  Poly& operator/=(C k);
  Poly<K, double> operator/(double k) const
    requires(kIsInteger);
  // this = other with coefficients truncated toward zero (keeps this letter).
  Poly& AssignTruncated(const Poly<K, double>& other)
    requires(kIsInteger);

  // ---- logical operations (binary variants) ----------------------------
  Poly operator|(const Poly& b) const
    requires(kIsBinary);  // a + b - ab
  Poly operator^(const Poly& b) const
    requires(kIsBinary);  // a + b - 2ab
  Poly& OrAssign(const Poly& b)
    requires(kIsBinary);  // a += (1 - a) b
  Poly& XorAssign(const Poly& b)
    requires(kIsBinary);  // a += (1 - 2a) b
  Poly& operator|=(const Poly& b)
    requires(kIsBinary)
  {
    return OrAssign(b);
  }
  Poly& operator^=(const Poly& b)
    requires(kIsBinary)
  {
    return XorAssign(b);
  }

  // ---- evaluation and substitution -------------------------------------
  // Value for a full assignment (list indexed by variable, or maps). Missing
  // variables raise std::out_of_range ("list size is too small" /
  // "unordered_map::at").
  C Evaluate(std::span<const std::int32_t> values) const;
  C Evaluate(const IndexValueMap& values) const;
  C Evaluate(const NumberValueMap& values) const;
  // Replaces the assigned variables by their values; default letter.
  Poly Substitute(const IndexValueMap& values) const;
  // (m without the assigned variables, product of their values).
  static std::pair<K, std::int64_t> SubstituteTerm(const K& m, const IndexValueMap& values);

  // ---- conversions ---------------------------------------------------------
  // ascending: q = (1 + s)/2 (true) or q = (1 - s)/2 (false).
  Poly<Ising, double> ToIsing(bool ascending) const
    requires(kIsBinary && !kIsInteger);
  Poly<Binary, C> ToBinary(bool ascending) const
    requires(kIsIsing);

  friend bool operator==(const Poly& a, const Poly& b) {
    return a.terms_ == b.terms_;
  }

  // Multiplies k * p for a scalar on the left.
  friend Poly operator*(std::int32_t k, const Poly& p) { return p * k; }
  friend Poly operator*(double k, const Poly& p)
    requires(!kIsInteger)
  {
    return p * k;
  }
  friend Poly operator+(C c, const Poly& p) { return p + c; }
  friend Poly operator-(C c, const Poly& p) { return p.SubtractedFrom(c); }
  friend Poly operator-(C c, Poly&& p) { return std::move(p).SubtractedFrom(c); }

 private:
  template <class K2, class C2>
  friend class Poly;
  // A sum of many polynomials lays its table out itself (PolySum::AddAll).
  template <class P>
  friend class PolySum;

  // The term map, made this polynomial's own first if it is shared.
  TermMap& Mut() {
    terms_.Own();
    return terms_;
  }
  void SetTable(typename TermMap::Table&& t) { terms_.Assign(std::move(t)); }

  void Negate();     // checked, all-or-nothing
  bool TryNegate();  // false (and nothing changed) when a coefficient cannot be negated
  template <bool kSubtract, class Step>
  Poly& MergeAll(const Poly& other, Step step);

  TermMap terms_;
  char symbol_;
};

// Integer -> double / double -> integer conversions (default letters).
template <class K>
Poly<K, std::int32_t> ToIntPoly(const Poly<K, double>& p);  // truncates toward 0
template <class K>
Poly<K, double> ToDoublePoly(const Poly<K, std::int32_t>& p, double k);  // p * k

// Expansion of one binary monomial as product of (1 ± s)/2.
Poly<Ising, double> BinaryMonomialToIsing(const Binary& m, bool ascending);
// Expansion of one Ising monomial as product of (2q - 1) or (1 - 2q).
template <class C>
Poly<Binary, C> IsingMonomialToBinary(const Ising& m, bool ascending);

// Text form: terms by descending degree, then ascending index lists; the
// constant last. Coefficients use the stream's numeric formatting.
template <class K, class C>
std::ostream& operator<<(std::ostream& os, const Poly<K, C>& p);
// The text written into a fresh stream with default settings.
template <class K, class C>
std::string ToString(const Poly<K, C>& p);

// The term stores' own members are compiled once, with the polynomials.
extern template class TermStore<Binary, double>;
extern template class TermStore<Binary, std::int32_t>;
extern template class TermStore<Ising, double>;
extern template class TermStore<Ising, std::int32_t>;
extern template class Poly<Binary, double>;
extern template class Poly<Binary, std::int32_t>;
extern template class Poly<Ising, double>;
extern template class Poly<Ising, std::int32_t>;

extern template Poly<Binary, std::int32_t> ToIntPoly(const Poly<Binary, double>&);
extern template Poly<Ising, std::int32_t> ToIntPoly(const Poly<Ising, double>&);
extern template Poly<Binary, double> ToDoublePoly(const Poly<Binary, std::int32_t>&, double);
extern template Poly<Ising, double> ToDoublePoly(const Poly<Ising, std::int32_t>&, double);
extern template Poly<Binary, double> IsingMonomialToBinary<double>(const Ising&, bool);
extern template Poly<Binary, std::int32_t> IsingMonomialToBinary<std::int32_t>(const Ising&, bool);
extern template std::ostream& operator<<(std::ostream&, const Poly<Binary, double>&);
extern template std::ostream& operator<<(std::ostream&, const Poly<Binary, std::int32_t>&);
extern template std::ostream& operator<<(std::ostream&, const Poly<Ising, double>&);
extern template std::ostream& operator<<(std::ostream&, const Poly<Ising, std::int32_t>&);
extern template std::string ToString(const Poly<Binary, double>&);
extern template std::string ToString(const Poly<Binary, std::int32_t>&);
extern template std::string ToString(const Poly<Ising, double>&);
extern template std::string ToString(const Poly<Ising, std::int32_t>&);

}  // namespace libsorn
