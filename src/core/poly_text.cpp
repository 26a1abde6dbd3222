// Text form of monomials and polynomials.
#include <charconv>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "core/interrupt.hpp"
#include "core/polled_sort.hpp"
#include "core/poly.hpp"
#include "core/stream_text.hpp"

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

template <class Entry>
void SortTermsForPrint(std::vector<const Entry*>& entries, InterruptPoll& poll) {
  const PrintOrder less;
  PolledSort(entries.data(), entries.data() + entries.size(), less, poll);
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
  return StreamText([&p](std::ostream& os) { os << p; });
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
