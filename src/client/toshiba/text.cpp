/*
 * Writes binary polynomials and upper-triangular matrices as matrix-market text, and prepares the
 * numbers, urls and query strings that go with a request. The public overloads hand over to
 * PolyText or MatrixText, which count the entries, write the size line and then append the entries
 * to one string reserved up front. Floating coefficients pass CheckFinite on their way into the
 * text, so a NaN or infinity raises and no partial text is returned. The functions keep no state
 * between calls.
 */
#include "client/toshiba/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "client/utility/endpoint_variable.hpp"

namespace libsorn::client::toshiba {

namespace {

// Room for "-1.2345678901234567e-308" and any 32-bit integer.
constexpr std::size_t kNumberRoom = 32;
// A line feed, two indices of at most ten digits, two spaces, a number.
constexpr std::size_t kEntryRoom = 1 + 2 * 10 + 2 + 24;

template <class T>
void AppendNumber(std::string& out, T value) {
  // The check has to come before to_chars, which would write "nan" or "inf" without an error.
  // Integer types skip it at compile time.
  if constexpr (std::is_floating_point_v<T>) CheckFinite(static_cast<double>(value));
  char buffer[kNumberRoom];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Even a 64-bit index has at most 20 digits, so the buffer suffices and ec needs no test.
void AppendIndex(std::string& out, std::uint64_t value) {
  char buffer[kNumberRoom];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// "\nR C V": R the larger 1-based index.
template <class C>
void AppendEntry(std::string& out, std::uint64_t row, std::uint64_t column, C value) {
  out += '\n';
  AppendIndex(out, row);
  out += ' ';
  AppendIndex(out, column);
  out += ' ';
  AppendNumber(out, value);
}

// k must equal the number of entries the caller appends afterwards. For n = 3 and k = 2 the size
// line is "3 3 2".
void AppendHeader(std::string& out, std::uint64_t n, std::uint64_t k) {
  out += kMatrixMarketHeader;
  AppendIndex(out, n);
  out += ' ';
  AppendIndex(out, n);
  out += ' ';
  AppendIndex(out, k);
}

// Takes the last index of a key as its largest, so it relies on keys being in ascending order.
// Terms x0*x4 and x2 give 5. The index is widened before 1 is added, so the largest value of a
// narrower type cannot wrap to 0.
template <class C>
std::size_t PolySize(const Poly<Binary, C>& poly) {
  std::size_t n = 0;
  for (const auto& [key, coefficient] : poly) {
    if (key.size() > 2) throw std::invalid_argument(kNotQuadraticMessage);
    if (!key.empty()) n = std::max<std::size_t>(n, std::size_t{key[key.size() - 1]} + 1);
  }
  return n;
}

template <class C>
std::pair<std::string, double> PolyText(const Poly<Binary, C>& poly) {
  const std::size_t n = PolySize(poly);  // refuses cubic terms first
  C constant{};
  // The constant is held as the term with the empty key and gets no entry, so it must not be
  // counted: three terms including a constant give k = 2.
  const std::size_t k = poly.size() - (poly.Contains(Binary{}) ? 1 : 0);
  std::string out;
  out.reserve(std::string_view(kMatrixMarketHeader).size() + 3 * kNumberRoom + k * kEntryRoom);
  AppendHeader(out, n, k);
  for (const auto& [key, coefficient] : poly) {
    switch (key.size()) {
      case 0: constant = coefficient; break;
      // A linear term sits on the diagonal: x0 with coefficient 3 becomes "1 1 3".
      case 1: AppendEntry(out, key[0] + std::uint64_t{1}, key[0] + std::uint64_t{1}, coefficient); break;
      // The second index is the larger one and goes first as the row: key (0, 2) with 1.5 becomes
      // "3 1 1.5".
      default: AppendEntry(out, key[1] + std::uint64_t{1}, key[0] + std::uint64_t{1}, coefficient);
    }
  }
  // The constant never passes through AppendNumber, so it needs its own check.
  if constexpr (std::is_floating_point_v<C>) CheckFinite(constant);
  return {std::move(out), static_cast<double>(constant)};
}

// Cells are stored row by row (i, i..n-1) but listed column by column
// (j ascending, then i ascending). Columns are taken a block at a time: each
// row contributes one contiguous run of cells to the block's column texts.
template <class C>
std::string MatrixText(const QuboMatrix<C>& matrix) {
  const std::size_t n = matrix.size();
  std::size_t k = 0;
  // This must stay the same test as the one that writes entries, or K would disagree with the
  // lines that follow. A matrix holding only NaN therefore gets past the empty check and is
  // refused by AppendNumber.
  for (const C cell : matrix.cells()) k += cell != C{} ? 1 : 0;  // NaN counts, -0.0 not
  if (k == 0) throw std::invalid_argument(kEmptyMatrixMessage);
  std::string out;
  out.reserve(std::string_view(kMatrixMarketHeader).size() + 3 * kNumberRoom + k * kEntryRoom);
  AppendHeader(out, n, k);

  constexpr std::size_t kBlock = 64;
  std::vector<std::string> columns(kBlock);
  for (std::size_t j0 = 0; j0 < n; j0 += kBlock) {
    const std::size_t j1 = std::min(n, j0 + kBlock);
    // Rows from j1 on have no cell in this block. With n = 100 the second block covers columns 64
    // to 99: row 10 starts at column 64, row 70 at its diagonal.
    for (std::size_t i = 0; i < j1; ++i) {
      const std::size_t first = std::max(i, j0);
      const C* cell = &matrix(i, first);
      for (std::size_t j = first; j < j1; ++j, ++cell) {
        // Rows are visited in ascending order, so each column text is already sorted by i when it
        // is joined.
        if (*cell != C{}) AppendEntry(columns[j - j0], j + std::uint64_t{1}, i + std::uint64_t{1}, *cell);
      }
    }
    for (std::size_t j = j0; j < j1; ++j) {
      out += columns[j - j0];
      columns[j - j0].clear();
    }
  }
  return out;
}

}  // namespace

void CheckFinite(double value) {
  if (std::isfinite(value)) return;
  // NaN is tested first because value > 0 is false for it and would name it "-inf".
  throw std::invalid_argument(std::string("a problem cannot hold the number ") +
                              (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf"));
}

// The finite test comes first: NaN would pass the comparison with 0, and minus infinity would get
// the message for negative values.
double CheckedSeconds(double seconds, const char* name, const char* negative) {
  if (std::isnan(seconds) || std::isinf(seconds)) {
    throw std::invalid_argument(std::string(name) + " must be a finite number");
  }
  if (seconds < 0) throw std::invalid_argument(negative);
  return seconds;
}

float CheckedFloat(double value, const char* name) {
  // Written as a negated <= so that NaN, for which the comparison is false, is refused too. A
  // finite double such as 1e39 is refused here because converting it to float would be undefined.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
    throw std::invalid_argument(std::string(name) + " must be a finite float32 number");
  }
  return static_cast<float>(value);
}

// Looks only at the last character, so applying it to its own result changes nothing.
std::string CheckedUrl(const std::string& url) {
  if (url.empty()) throw std::invalid_argument("url is empty");
  return url.back() == '/' ? url : url + '/';
}

std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, double>& poly) {
  return PolyText(poly);
}
std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, std::int32_t>& poly) {
  return PolyText(poly);
}
std::string ToMatrixMarket(const QuboMatrix<double>& matrix) { return MatrixText(matrix); }
std::string ToMatrixMarket(const QuboMatrix<std::int32_t>& matrix) { return MatrixText(matrix); }

std::size_t MatrixMarketSize(const Poly<Binary, double>& poly) { return PolySize(poly); }
std::size_t MatrixMarketSize(const Poly<Binary, std::int32_t>& poly) { return PolySize(poly); }

std::string NumberToText(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}
// The number is widened only for the finite check; to_chars gets the float itself. Formatting the
// widened value would give 0.10000000149011612 for 0.1f.
std::string NumberToText(float value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}
std::string NumberToText(std::int32_t value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

std::string UrlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "!'()*-._~";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up could give a negative index into
    // kHex. A space becomes "%20" and the byte 0xC3 "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= 'a' && byte <= 'z');
    if (alnum || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Keys are inserted as they are, so the caller must supply keys that need no encoding. The "="
// makes out non-empty after the first pair, so the separator test works even for an empty key and
// value.
std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += UrlEncode(value);
  }
  return out;
}

// A set url wins before the token is looked at. The length counts the whole token, prefix
// included, and the variable is read only after both token tests pass, so a malformed value raises
// only on that path.
std::string ResolveEndpoint(const std::string& url, const std::string& token,
                            std::size_t token_length, const char* relay_variable,
                            const char* relay_default) {
  if (!url.empty()) return url;
  if (token.size() != token_length || !token.starts_with(kRelayTokenPrefix)) return {};
  return EndpointFromEnvironmentOr(relay_variable, relay_default);
}

}  // namespace libsorn::client::toshiba
