// The paths of the term store against a plain table: each path once through
// the polynomial core and once as the same work on a shared
// boost::unordered_flat_map of the same key and coefficient types, which is
// what every polynomial held before small ones kept their terms inline.
// Prints the median of a few runs of each, the ratio plain / store (above 1:
// the store is faster) and the heap allocations of one run; asserts nothing
// about time, but checks that both sides built the same terms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core/constraint.hpp"
#include "core/poly.hpp"
#include "core/poly_array.hpp"
#include "core/quadratic_model.hpp"
#include "core/tests/counting_new.hpp"

namespace {

using namespace libsorn;
using Table = BinaryPoly::TermMap::Table;
using Plain = std::shared_ptr<Table>;  // a polynomial's terms before the inline form

constexpr int kRuns = 5;

// The merge rule of every polynomial operation, on a plain table.
void Merge(Table& t, const Binary& m, double c) {
  if (IsZeroCoef(c)) return;
  auto [it, inserted] = t.try_emplace(m, c);
  if (inserted) return;
  it->second += c;
  if (IsZeroCoef(it->second)) t.erase(it);
}

struct Figures {
  double seconds;  // median over the runs
  long allocations;  // of one run
  long bytes;
};

template <class F>
Figures Measure(F&& run) {
  std::vector<double> times;
  times.reserve(kRuns);
  long allocations = 0, bytes = 0;
  for (int k = 0; k < kRuns; ++k) {
    const long a0 = static_cast<long>(counting_new::allocations.load());
    const long b0 = static_cast<long>(counting_new::bytes.load());
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations = static_cast<long>(counting_new::allocations.load()) - a0;
    bytes = static_cast<long>(counting_new::bytes.load()) - b0;
    times.push_back(seconds);
  }
  std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
  return {times[kRuns / 2], allocations, bytes};
}

// Same terms with the same coefficients, whatever the order.
bool SameTerms(const BinaryPoly& p, const Table& t) {
  if (p.size() != t.size()) return false;
  for (const auto& [m, c] : p) {
    const auto it = t.find(m);
    if (it == t.end() || it->second != c) return false;
  }
  return true;
}

void Report(const char* path, double units, const char* unit, const Figures& store, const Figures& plain,
            bool same) {
  std::printf("%s\n", path);
  for (const auto& [name, f] : {std::pair{"store", store}, std::pair{"plain", plain}}) {
    std::printf("  %-6s %9.4f s %9.1f ns/%-5s %10ld allocations %12.1f MiB allocated\n", name, f.seconds,
                f.seconds * 1e9 / units, unit, f.allocations, static_cast<double>(f.bytes) / (1 << 20));
  }
  std::printf("  plain / store: time %.2f%s\n", plain.seconds / store.seconds, same ? "" : "   (THE TERMS DIFFER)");
  std::fflush(stdout);
}

Binary Var(Index i) { return Binary{i}; }

// A variable, 2x + 1 and x y, each made and dropped, a million times.
void TinyPolynomials() {
  constexpr Index kRounds = 1'000'000;
  std::size_t store_terms = 0, plain_terms = 0;
  const Figures store = Measure([&] {
    store_terms = 0;
    for (Index i = 0; i < kRounds; ++i) {
      BinaryPoly x;
      x.AddTerm(Var(i), 1.0);
      const BinaryPoly y = x * 2.0 + 1.0;
      BinaryPoly z;
      z.AddTerm(Var(i + 1), 1.0);
      store_terms += y.size() + (x * z).size();
    }
  });
  const Figures plain = Measure([&] {
    plain_terms = 0;
    for (Index i = 0; i < kRounds; ++i) {
      Plain x = std::make_shared<Table>();
      x->try_emplace(Var(i), 1.0);
      Plain y = std::make_shared<Table>();
      for (const auto& [m, c] : *x) y->try_emplace(m, c * 2.0);
      Merge(*y, Binary{}, 1.0);
      Plain z = std::make_shared<Table>();
      z->try_emplace(Var(i + 1), 1.0);
      Plain xz = std::make_shared<Table>();
      for (const auto& [m1, c1] : *x) {
        for (const auto& [m2, c2] : *z) Merge(*xz, m1 * m2, c1 * c2);
      }
      plain_terms += y->size() + xz->size();
    }
  });
  Report("tiny: 1e6 rounds of x, 2x + 1 and x y made and dropped", kRounds, "round", store, plain,
         store_terms == plain_terms);
}

// The travelling-salesman objective sum d[i][j] q[i][t] q[j][t+1] by einsum
// over a constant distance table.
void Einsum() {
  constexpr Index n = 100;
  std::mt19937 rng(n);
  std::vector<std::vector<double>> d(n, std::vector<double>(n, 0.0));
  for (Index i = 0; i < n; ++i) {
    for (Index j = i + 1; j < n; ++j) d[i][j] = d[j][i] = static_cast<double>(1 + rng() % 100);
  }
  std::vector<BinaryPoly> constants;
  for (const auto& row : d) {
    for (const double v : row) constants.emplace_back(v);
  }
  const PolyArray<BinaryPoly> dist(ArrayShape{n, n}, std::move(constants));
  const PolyArray<BinaryPoly> q = VariableArray<BinaryPoly>(ArrayShape{n, n}, 0);
  const PolyArray<BinaryPoly> next = Roll<BinaryPoly>(q.Ref(), -1, 1);
  const StridedRef<const BinaryPoly> operands[] = {dist.Ref(), q.Ref(), next.Ref()};

  std::optional<PolyArray<BinaryPoly>> result;
  const Figures store = Measure([&] { result.emplace(EinsteinSum<BinaryPoly>("ij,it,jt->", operands)); });
  Table out;
  const Figures plain = Measure([&] {
    // The operands read once, as the einsum does: numbers and single terms.
    Table t;
    t.reserve(static_cast<std::size_t>(n) * n * n);
    for (Index i = 0; i < n; ++i) {
      for (Index t_ = 0; t_ < n; ++t_) {
        const Binary& qi = q[i * n + t_].begin()->first;
        for (Index j = 0; j < n; ++j) {
          const double c = d[i][j];
          if (c == 0.0) continue;
          Merge(t, qi * next[j * n + t_].begin()->first, c);
        }
      }
    }
    out = std::move(t);
  });
  Report("einsum: TSP objective \"ij,it,jt->\" at n = 100 (990000 products)", 990'000.0, "term", store, plain,
         SameTerms((*result)[0], out));
}

// (x_0 + ... + x_1999 - 1)^2: the square of one linear sum.
void SquareOfALinearSum() {
  constexpr Index kVars = 2000;
  BinaryPoly s(-1.0);
  for (Index i = 0; i < kVars; ++i) s.AddTerm(Var(i), 1.0);
  BinaryPoly square;
  const Figures store = Measure([&] { square = s * s; });
  Table out;
  const Figures plain = Measure([&] {
    Table t;
    t.reserve(static_cast<std::size_t>(kVars) * (kVars - 1) / 2 + kVars + 1);
    std::vector<std::pair<Binary, double>> terms(s.begin(), s.end());
    for (std::size_t k = 0; k < terms.size(); ++k) {
      const auto& [mk, ck] = terms[k];
      Merge(t, mk * mk, ck * ck);
      for (std::size_t l = k + 1; l < terms.size(); ++l) {
        const auto& [ml, cl] = terms[l];
        if (mk.empty() || ml.empty()) {
          Merge(t, mk * ml, 2.0 * ck * cl);  // meets the square of a variable
        } else {  // a pair of two variables: a new key
          const Index pair[2] = {std::min(mk[0], ml[0]), std::max(mk[0], ml[0])};
          t.try_emplace(Binary::FromSorted(std::span<const Index>(pair, 2)), 2.0 * ck * cl);
        }
      }
    }
    out = std::move(t);
  });
  Report("square of a linear sum of 2000 variables and a constant", static_cast<double>(square.size()), "term",
         store, plain, SameTerms(square, out));
}

BinaryPoly OneHotPenalty(const BinaryPoly& p, Quadratizer& q) {
  const BinaryPoly d = p - 1.0;
  return PenaltyQuadratizer(d * d, q);
}

// The weighted sum of the one-hot penalties of every row and column of an
// n x n grid of variables (the constraints of a TSP at n = 100).
void PenaltyMerge() {
  constexpr Index n = 100;
  BinaryQuadraticModel::Terms terms;
  for (int axis = 0; axis < 2; ++axis) {
    for (Index line = 0; line < n; ++line) {
      BinaryPoly sum;
      for (Index k = 0; k < n; ++k) sum.AddTerm(Var(axis == 0 ? line * n + k : k * n + line), 1.0);
      terms.emplace_back(
          BinaryConstraint(std::move(sum), &OneHotPenalty, Condition<double>(ConditionKind::eq, 1.0)),
          100.0 * n);
    }
  }
  BinaryQuadraticModel model(std::move(terms));
  BinaryPoly sum = model.PenaltyPoly();  // every penalty made once, outside the timing
  std::size_t total = 0;
  for (const auto& term : model.constraints) total += term.first.penalty->size();
  const Figures store = Measure([&] { sum = model.PenaltyPoly(); });
  Table out;
  const Figures plain = Measure([&] {
    Table t;
    t.reserve(total);
    for (const auto& [constraint, weight] : model.constraints) {
      for (const auto& [m, c] : *constraint.penalty) Merge(t, m, c * weight);
    }
    out = std::move(t);
  });
  Report("penalty merge: 200 one-hot penalties of a 100 x 100 grid", static_cast<double>(total), "term", store,
         plain, SameTerms(sum, out));
}

}  // namespace

int main() {
  counting_new::on = true;
  TinyPolynomials();
  Einsum();
  SquareOfALinearSum();
  PenaltyMerge();
  return 0;
}
