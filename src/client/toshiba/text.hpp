#pragma once
// The matrix-market problem text of the SBM and SQBM+ machines, and the
// number and query texts their requests carry.
//
// A problem text is the coordinate form of a symmetric real matrix: the
// header line, "N N K", then K entries "R C V" each after a line feed, with
// no final line feed. An entry with R = C is the linear coefficient of
// variable R - 1; one with R > C the coefficient of the product of variables
// R - 1 and C - 1 (never halved). Entries come ordered by the larger index,
// then by the smaller one, for matrices; a polynomial's come in its term
// order. The constant is never part of the text.
//
// Numbers are written in their shortest round-trip form (integers as
// integers), so what the machine reads is exactly the value held. NaN and
// infinities have no place in a problem and raise std::invalid_argument.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client::toshiba {

inline constexpr const char* kMatrixMarketHeader =
    "%%MatrixMarket matrix coordinate real symmetric\n";
inline constexpr const char* kEmptyMatrixMessage = "matrix MUST contain non-zero elements.";

// The text of a binary polynomial and its constant term. A term of degree
// three or more raises std::invalid_argument "argument poly must be
// quadratic equation" before anything is written.
std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, double>& poly);
std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, std::int32_t>& poly);

// The text of the non-zero cells of an upper-triangular QUBO matrix (N is the
// matrix size). A matrix without such a cell raises std::invalid_argument
// "matrix MUST contain non-zero elements.".
std::string ToMatrixMarket(const QuboMatrix<double>& matrix);
std::string ToMatrixMarket(const QuboMatrix<std::int32_t>& matrix);

// The number of variables of a problem text: 1 + the largest index of a
// non-constant term (0 without one), or the matrix size.
std::size_t MatrixMarketSize(const Poly<Binary, double>& poly);
std::size_t MatrixMarketSize(const Poly<Binary, std::int32_t>& poly);

// Refuses a NaN or infinite value (coefficient, constant, bound, weight).
void CheckFinite(double value);

// Setting checks shared by the SBM and SQBM+ clients (std::invalid_argument):
// seconds must be finite and not negative (`negative` is the message for a
// negative value); a float setting must be finite as a float32; a url must
// not be empty and is stored with a final "/".
double CheckedSeconds(double seconds, const char* name, const char* negative);
float CheckedFloat(double value, const char* name);
std::string CheckedUrl(const std::string& url);

// Every value 0 of the solutions becomes -1 (binary answers of Ising problems).
template <class Solutions>
void ZerosToSpins(Solutions& solutions) {
  for (auto& s : solutions) {
    for (auto& v : s.values) v = v == 0 ? -1 : v;
  }
}

// Shortest round-trip decimal text; integers in plain decimal. Floats are
// written from the float, so 0.1f is "0.1".
std::string NumberToText(double value);
std::string NumberToText(float value);
std::string NumberToText(std::int32_t value);

// Query parameters, ordered by plain byte comparison of their keys.
using Query = std::map<std::string, std::string>;

// Every byte but ASCII letters, digits and ! ' ( ) * - . _ ~ as "%XX".
std::string UrlEncode(const std::string& text);
// "key=value&key=value" in key order, values URL-encoded; "" when empty.
std::string EncodeQuery(const Query& query);

// The endpoint of a request sequence: `url` when set; otherwise, for a token
// of `token_length` characters that begins with the relay token prefix, the
// relay URL (the environment variable `relay_variable` when set and not
// empty, else `relay_default`; see EndpointFromEnvironment); otherwise ""
// (which HttpClient refuses).
std::string ResolveEndpoint(const std::string& url, const std::string& token,
                            std::size_t token_length, const char* relay_variable,
                            const char* relay_default);

// The prefix of the tokens that the project's relay accepts, and the relay's
// default URL (its requests go below its path).
inline constexpr const char* kRelayTokenPrefix = "vtrly_";
inline constexpr const char* kRelayDefaultUrl = "https://relay.vantrell.net/api/sqbmplus";

}  // namespace libsorn::client::toshiba
