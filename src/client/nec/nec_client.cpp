/*
 * Turns a binary or Ising problem into the JSON body of one POST and reads the reply back as
 * checked solutions. The SolveImpl overloads go through SolvePoly, SolveMatrix or
 * SolveConstrained, which build the body and hand it to Exchange for posting, parsing, checking
 * and, for Ising input, the change back to spins. The variable count comes from the caller's
 * problem and travels beside the body, so the reply is read against it and not against its own
 * names. Constraint terms are passed as mutable references because missing penalties are computed
 * into them while the body is built.
 */
#include "client/nec/nec_client.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "client/utility/endpoint_variable.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/post_exchange.hpp"
#include "client/utility/solution_check.hpp"
#include "client/utility/variable_count.hpp"
#include "core/checked_arith.hpp"
#include "core/matrix_ops.hpp"
#include "core/weighted_penalty.hpp"

namespace libsorn::client {

namespace json = utility::json;

namespace {

constexpr const char* kSolvePath = "/solve";
constexpr const char* kContentType = "application/json";
constexpr const char* kNotQuadratic = "Poly must be quadratic";
// Indexed by NECClient::Kind, so the order of the names has to follow the values of that enum.
// AddConstraintsToJson also writes the lists in this order.
constexpr const char* kKindNames[NECClient::kNumKinds] = {"onehot", "andzero", "orone", "maxone",
                                                          "minmaxone"};
// A term triple: two quoted indices and a number, with separators.
constexpr std::size_t kMaxTripleLength = 2 * 12 + 25 + 8;

// ---- numbers and terms --------------------------------------------------------------

void AppendQuotedIndex(std::string& out, Index index) {
  out += '"';
  json::AppendIntegerText(out, index);
  out += '"';
}

// The caller keeps `first` across calls, starting from true, so commas stand only between triples.
// Indices 0 and 3 with the integer coefficient 2 give ["0","3",2].
void AppendTriple(std::string& out, Index i, Index j, auto coefficient, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '[';
  AppendQuotedIndex(out, i);
  out += ',';
  AppendQuotedIndex(out, j);
  out += ',';
  json::AppendNumberText(out, coefficient);  // refuses NaN, inf
  out += ']';
}

// The "qubo_param" text and the constant, in one pass over the term map.
template <class C>
std::pair<std::string, double> SerializePolynomial(const Poly<Binary, C>& poly) {
  std::string out;
  // 57 characters a term plus two brackets: ten terms reserve 572. The figure only spares
  // regrowth, since the string still grows if a term needs more.
  out.reserve(poly.size() * kMaxTripleLength + 2);
  out += '[';
  double offset = 0.0;
  bool first = true;
  for (const auto& [key, coefficient] : poly) {
    // Thrown while the text is being built, so a polynomial of higher degree never reaches the
    // service.
    if (key.size() > 2) throw std::out_of_range(kNotQuadratic);
    if (key.empty()) {
      // The constant has no indices and cannot be a triple; it leaves as the "offset" parameter
      // instead.
      offset = static_cast<double>(coefficient);
    } else {
      // For a linear term key.size() - 1 is 0, so its index is written twice: key {3} with
      // coefficient 5 gives ["3","3",5], the diagonal form, which is right because q * q = q for
      // binary q. Key {1,4} gives "1","4".
      AppendTriple(out, key[0], key[key.size() - 1], coefficient, first);
    }
  }
  out += ']';
  return {std::move(out), offset};
}

// The same for a matrix and its constant, straight from the cells (row by
// row; zero cells give no triple), without building the polynomial.
template <class C>
std::pair<std::string, double> SerializeMatrix(const QuboMatrix<C>& matrix, C constant) {
  const std::size_t n = matrix.size();
  std::string out;
  out += '[';
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    // The pointer walks along the row with j, which relies on the cells from the diagonal
    // rightwards lying next to each other. It is fetched anew for each row, so nothing is assumed
    // about how rows follow one another.
    const C* cell = &matrix(i, i);
    for (std::size_t j = i; j < n; ++j, ++cell) {
      if (!IsZeroCoef(*cell)) {
        AppendTriple(out, static_cast<Index>(i), static_cast<Index>(j), *cell, first);
      }
    }
  }
  out += ']';
  // A constant that counts as zero is sent as exactly 0.0, not as a tiny remainder.
  return {std::move(out), IsZeroCoef(constant) ? 0.0 : static_cast<double>(constant)};
}

// ---- constraint kinds ----------------------------------------------------------------

// A constraint that compares a plain count of variables with a bound: its
// variables in term order, the comparison and the bound minus the constant.
struct CountConstraint {
  std::vector<Index> indices;
  // The defaults eq and 0 stay in force when a constraint has no logical polynomial: its penalty
  // is then read as "penalty equals 0".
  ConditionKind kind = ConditionKind::eq;
  double bound = 0.0;
};

// The kind lists carry variable names without coefficients, so a constraint qualifies only if its
// variables all count as one. Floating-point values get a tolerance, integers must match exactly.
template <class C>
bool CountsAsOne(C value) {
  if constexpr (std::is_floating_point_v<C>) {
    return std::fabs(value - 1.0) <= kZeroTolerance;  // NaN is not one
  } else {
    return value == 1;
  }
}

// Reads a constraint as "number of ones among these variables, compared with a bound", or returns
// nothing if it has no condition, a product of variables or a coefficient other than one. It may
// change the term by computing its penalty.
template <class C, class W>
std::optional<CountConstraint> ExtractCountConstraint(ConstraintTerm<Binary, C, W>& term) {
  Constraint<Binary, C>& constraint = term.first;
  if (!constraint.condition) return std::nullopt;
  // The fallback below dereferences the penalty, so it has to exist by then. On the path through
  // ConstrainedBody, PenalisedObjective has already computed the missing ones.
  if (!constraint.penalty) constraint.ComputePenalty();
  CountConstraint count;
  const Poly<Binary, C>* poly = nullptr;
  if (constraint.logical_poly) {
    poly = &*constraint.logical_poly;
    count.kind = constraint.condition->kind;
    count.bound = static_cast<double>(constraint.condition->bound);
  } else {
    // Here the comparison stays eq with bound 0. A penalty x0 + x1 - 1 thus ends with bound 0 -
    // (-1) = 1 and becomes a one-hot entry, while a penalty with a quadratic term is turned down
    // in the loop.
    poly = &*constraint.penalty;
  }
  for (const auto& [key, coefficient] : *poly) {
    if (key.size() >= 2) return std::nullopt;
    if (key.empty()) {
      // Moves the constant to the other side of the comparison: x0 + x1 + x2 + 1 <= 2 becomes a
      // count with bound 1.
      count.bound -= static_cast<double>(coefficient);
    } else {
      if (!CountsAsOne(coefficient)) return std::nullopt;
      count.indices.push_back(key[0]);
    }
  }
  // The index list can still be empty, for a polynomial that is just a constant; the caller skips
  // that case.
  return count;
}

void AppendNames(std::string& out, const std::vector<Index>& indices) {
  out += '[';
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i != 0) out += ',';
    AppendQuotedIndex(out, indices[i]);
  }
  out += ']';
}

// One entry of its kind's list, or nothing when the constraint fits no kind.
std::optional<std::pair<NECClient::Kind, std::string>> KindEntry(const CountConstraint& c,
                                                                  bool integer) {
  // Kept as a double so that n - 1 can be compared with the bound directly and does not wrap round
  // for a count of zero, as an unsigned value would.
  const double n = static_cast<double>(c.indices.size());
  double b = c.bound;
  std::string entry;
  switch (c.kind) {
    case ConditionKind::eq:
      // The negated <= makes a NaN bound fail the test, where a plain > would let it through.
      if (integer ? b != 1.0 : !(std::fabs(b - 1.0) <= kZeroTolerance)) return std::nullopt;
      AppendNames(entry, c.indices);
      return std::pair{NECClient::kOneHot, std::move(entry)};
    case ConditionKind::le:
    case ConditionKind::lt:
      // Turns "less than" into "at most" a slightly smaller bound. With three variables and sum <
      // 2, b falls just below 2 and its floor gives a maximum of 1.
      if (c.kind == ConditionKind::lt) b -= kZeroTolerance;
      // At most n - 1 ones means that at least one variable is zero, as with three variables and
      // bound 2. The limit itself need not be sent.
      if (n - 1 <= b && b < n) {
        AppendNames(entry, c.indices);
        return std::pair{NECClient::kAndZero, std::move(entry)};
      }
      if (0 <= b && b < n - 1) {
        entry += '[';
        // A count is a whole number, so rounding down loses nothing: at most 1.5 ones is at most
        // 1. The branch keeps b between 0 and n - 1, so the value is never negative.
        json::AppendIntegerText(entry, static_cast<std::int32_t>(std::floor(b)));
        entry += ',';
        AppendNames(entry, c.indices);
        entry += ']';
        return std::pair{NECClient::kMaxOne, std::move(entry)};
      }
      // A bound of n or more holds for any assignment and a negative one for none, so neither has
      // an entry. A NaN bound fails both range tests and ends here too.
      return std::nullopt;
    case ConditionKind::ge:
    case ConditionKind::gt:
      // The mirror of the step for lt: sum > 1 gives b just above 1, which misses the "at least
      // one" range and rounds up to 2.
      if (c.kind == ConditionKind::gt) b += kZeroTolerance;
      if (0 < b && b <= 1) {
        AppendNames(entry, c.indices);
        return std::pair{NECClient::kOrOne, std::move(entry)};
      }
      // The entry is minimum, maximum, names. The maximum is the number of variables, which leaves
      // the upper side open: four variables with sum >= 2 give [2,4,[...]].
      if (1 < b && b <= n) {
        entry += '[';
        json::AppendIntegerText(entry, static_cast<std::int32_t>(std::ceil(b)));
        entry += ',';
        json::AppendIntegerText(entry, static_cast<std::int32_t>(c.indices.size()));
        entry += ',';
        AppendNames(entry, c.indices);
        entry += ']';
        return std::pair{NECClient::kMinMaxOne, std::move(entry)};
      }
      // A bound of zero or less always holds and one above n cannot be met, so neither gets an
      // entry.
      return std::nullopt;
  }
  return std::nullopt;  // a comparison kind outside the five
}

// Files every countable constraint under its kind and appends the kinds that
// are switched on and not empty, in their fixed order.
template <class C, class W>
void AddConstraintsToJson(const NECClient& client,
                          std::vector<ConstraintTerm<Binary, C, W>>& terms,
                          json::Object& solve_param) {
  std::string lists[NECClient::kNumKinds];
  for (auto& term : terms) {
    const std::optional<CountConstraint> count = ExtractCountConstraint(term);
    // A constraint that is skipped here is not lost to the request: ConstrainedBody has already
    // added its weighted penalty to the objective.
    if (!count || count->indices.empty()) continue;
    auto entry = KindEntry(*count, std::is_integral_v<C>);
    if (!entry) continue;
    std::string& list = lists[entry->first];
    // An empty list opens with its bracket and a later entry adds a comma. The closing bracket
    // comes only when the list is appended, so an empty string also means that the kind has no
    // entries.
    list += list.empty() ? '[' : ',';
    list += entry->second;
  }
  for (int kind = 0; kind < NECClient::kNumKinds; ++kind) {
    if (!client.kind_enabled(static_cast<NECClient::Kind>(kind)) || lists[kind].empty()) continue;
    // The list is finished JSON text, so it goes in through a callable and not as a string value.
    // The callable owns its copy, which therefore outlives `lists`.
    solve_param.Append(kKindNames[kind], [text = lists[kind] + ']'] { return text; });
  }
}

std::string Body(std::string terms, json::Object solve_param) {
  json::Object object;
  object.Append("qubo_param", [text = std::move(terms)] { return text; });
  object.Append("solve_param", std::move(solve_param));
  return object.Dump(false);
}

// Shared by ToJson and SolvePoly, so the text a caller can inspect is built the same way as the
// one that is posted.
template <class C>
std::string PolyBody(const NECClient& client, const Poly<Binary, C>& poly) {
  auto [terms, offset] = SerializePolynomial(poly);
  return Body(std::move(terms), client.ParametersToJson(offset));
}

// The objective plus every weighted penalty, in the objective's type.
template <class C, class CC, class W>
Poly<Binary, C> PenalisedObjective(const Poly<Binary, C>& poly,
                                   std::vector<ConstraintTerm<Binary, CC, W>>& terms) {
  // Missing penalties are computed one after the other: the penalty
  // generators share per-variant scratch storage.
  for (auto& term : terms) {
    if (!term.first.penalty) term.first.ComputePenalty();
  }
  // Works on a copy, so the caller's objective stays as it was; only the terms may gain penalties.
  // The loop above must come first, because the next line dereferences each penalty.
  Poly<Binary, C> sum = poly;
  for (const auto& [constraint, weight] : terms) AddWeighted(sum, *constraint.penalty, weight);
  return sum;
}

// A constraint can enter the body twice: as a weighted penalty inside "qubo_param" and, if it fits
// an enabled kind, as an entry in "solve_param". The offset is taken from the penalised sum, so it
// includes the constants that the penalties bring along.
template <class C, class CC, class W>
std::string ConstrainedBody(const NECClient& client, const Poly<Binary, C>& poly,
                            std::vector<ConstraintTerm<Binary, CC, W>>& terms) {
  const Poly<Binary, C> sum = PenalisedObjective(poly, terms);
  auto [text, offset] = SerializePolynomial(sum);
  json::Object solve_param = client.ParametersToJson(offset);
  AddConstraintsToJson(client, terms, solve_param);
  return Body(std::move(text), std::move(solve_param));
}

// ---- requests ----------------------------------------------------------------------------

struct SolveExchange {
  using Error = NECError;
  // "code: message" of a JSON error body, the message alone without a code,
  // the status and its reason phrase when the body is not JSON.
  static void Refused(int status, const std::string& reason, const std::string& body) {
    rapidjson::Document document;
    std::string error;
    if (!ParseReplyJson(body, document, error)) {
      // For example "503: Service Unavailable". The status is also passed separately in each throw
      // of this function, so callers need not read it out of the text.
      throw NECError(std::to_string(status) + ": " + reason, status);
    }
    std::string code, message;
    if (document.IsObject()) {
      code = json::GetMemberOr(document, "code", std::string());
      message = json::GetMemberOr(document, "message", std::string());
    }
    if (!code.empty()) throw NECError(code + ": " + message, status);
    throw NECError(message, status);
  }
};

// ---- answer --------------------------------------------------------------------------------

const rapidjson::Value* Member(const rapidjson::Value& value, const char* name) {
  // RapidJSON's FindMember may be called only on an object, hence the test first. The pointer
  // returned points into the document and is valid no longer than that.
  if (!value.IsObject()) return nullptr;
  const auto member = value.FindMember(name);
  return member == value.MemberEnd() ? nullptr : &member->value;
}

// The elements of "result" up to the first one that is not an object.
std::vector<const rapidjson::Value*> ResultObjects(const rapidjson::Value* result) {
  std::vector<const rapidjson::Value*> objects;
  if (!result || !result->IsArray()) return objects;
  objects.reserve(result->Size());
  for (const rapidjson::Value& element : result->GetArray()) {
    // Stopping, rather than skipping the element, keeps a position in this list equal to the
    // position in the array. ParseResult relies on that to pick the matching spin row.
    if (!element.IsObject()) break;
    objects.push_back(&element);
  }
  return objects;
}

// The values of one element's "spin" object: one per variable sent, 0 where
// the answer is silent, an integer other than 0 and 1 as 2 (refused later
// with the other values). The answer's names never size anything.
std::vector<std::int32_t> ReadSpins(const BinaryRows::Row& spin, std::size_t num_variables) {
  std::vector<std::int32_t> values(num_variables, 0);
  if (!spin.is_object) return values;
  // There is no bounds check here: the row must hold only indices below num_variables, the count
  // that PostSolve gives to RowsAt. If an index occurs twice, the later value stands.
  for (std::size_t k = 0; k < spin.indices.size(); ++k) values[spin.indices[k]] = spin.values[k];
  if (const BinaryRows::Fault* fault = spin.fault) {
    const std::string& name = fault->name;
    // The cases have no break because ThrowInvalidResponse does not return. A faulty row thus ends
    // the whole parse and yields no partial solution.
    switch (fault->kind) {
      case BinaryRows::Fault::kNotIndex:
        ThrowInvalidResponse<NECError>("spin name \"" + name + "\" is not a variable index");
      case BinaryRows::Fault::kBeyond:
        ThrowInvalidResponse<NECError>("spin index " + name +
                                       " is not below the number of variables sent (" +
                                       std::to_string(num_variables) + ")");
      case BinaryRows::Fault::kNotInteger:
        ThrowInvalidResponse<NECError>("spin " + name + " is not an integer");
    }
  }
  return values;
}

NECClient::Result Exchange(const NECClient& client, std::string body, std::size_t num_variables,
                           bool spins) {
  const ParsedReply reply = client.PostSolve(std::move(body), num_variables);
  NECClient::Result result = NECClient::ParseResult(reply, num_variables);
  // Must run before the change to spins: it tests for binary values, and a spin of -1 would fail.
  CheckSolutions<NECError>(result.solutions, num_variables, ValueDomain::kBinary);
  // Only the solutions are changed, so solution_info keeps the 0 and 1 values of the reply even
  // for an Ising problem.
  if (spins) BinaryToSpins(result.solutions);
  return result;
}

template <class C>
NECClient::Result SolvePoly(const NECClient& client, const Poly<Binary, C>& poly, bool spins) {
  return Exchange(client, PolyBody(client, poly), VariableCount(poly), spins);
}

// A matrix problem holds every row of the matrix, used or not; an Ising
// matrix is rewritten with s = 2q - 1 first.
template <class K, class C>
NECClient::Result SolveMatrix(const NECClient& client, const TriangularMatrix<K, C>& matrix,
                              C constant) {
  std::pair<std::string, double> terms;
  if constexpr (std::is_same_v<K, Binary>) {
    terms = SerializeMatrix(matrix, constant);
  } else {
    // An example of the rewrite: s0 * s1 becomes 4 q0 q1 - 2 q0 - 2 q1 + 1, so the matrix takes
    // the first three terms and shift is 1.
    const auto [qubo, shift] = IsingToQubo(matrix, true);
    // Both constants go into the offset, so energies stay on the scale of the Ising problem. The
    // addition is the checked one, because an integer sum could overflow.
    terms = SerializeMatrix(qubo, detail::CheckedAdd(shift, constant));
  }
  return Exchange(client, Body(std::move(terms.first), client.ParametersToJson(terms.second)),
                  matrix.size(), std::is_same_v<K, Ising>);
}

template <class C, class CC, class W>
NECClient::Result SolveConstrained(const NECClient& client, const Poly<Binary, C>& poly,
                                   std::vector<ConstraintTerm<Binary, CC, W>>& terms) {
  // Built before counting, so the terms already hold their computed penalties when VariableCount
  // looks at them.
  std::string body = ConstrainedBody(client, poly, terms);
  // The larger of the two counts, because a constraint may name variables that the objective does
  // not use, and the reply may hold values for those as well.
  const std::size_t count = std::max(VariableCount(poly), VariableCount(terms));
  return Exchange(client, std::move(body), count, false);
}

}  // namespace

// ---- settings ------------------------------------------------------------------------

void NECClient::set_url(const std::string& url) {
  // The tests come before the assignment, so a refused url leaves the earlier setting in place.
  if (url.empty()) throw std::invalid_argument("url is empty");
  url_ = CheckedHeaderText(url, "url");
}

// As in the setters below, a refused value throws before anything is stored. A parameter that was
// never set stays out of the request.
void NECClient::Parameters::set_num_reads(std::int32_t value) {
  if (value < 1) throw std::invalid_argument("num_reads must be >= 1");
  num_reads_ = value;
}
void NECClient::Parameters::set_num_results(std::int32_t value) {
  if (value < 1) throw std::invalid_argument("num_results must be >= 1");
  num_results_ = value;
}
void NECClient::Parameters::set_num_sweeps(std::int32_t value) {
  if (value < 1) throw std::invalid_argument("num_sweeps must be >= 1");
  num_sweeps_ = value;
}
// Zero is accepted here and for ve_num, unlike the counts above, which start at 1.
void NECClient::Parameters::set_timeout(std::int64_t value) {
  if (value < 0) throw std::invalid_argument("timeout must be >= 0");
  timeout_ = value;
}
void NECClient::Parameters::set_ve_num(std::int32_t value) {
  if (value < 0) throw std::invalid_argument("ve_num must be >= 0");
  ve_num_ = value;
}

// ---- request body ------------------------------------------------------------------------------

// The service reads inverse temperatures with six decimals (0.500000), its
// own form rather than the writer's shortest text; a non-finite value is
// refused by the writer's rule before any request.
static void AppendBetaText(std::string& out, float value) {
  // std::to_chars would write "inf" or "nan" without an error, and neither is a JSON number.
  if (!std::isfinite(value)) {
    std::string refused;
    json::AppendFloatText(refused, value);  // throws
  }
  // Large enough for any finite float: the greatest has 39 digits before the point, so with sign,
  // point and six decimals the text takes 47 characters. That is why ec is not looked at.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, end);
}

// Writes the offset in every case and the other members only when they are set. Since this runs
// while the body is built, a bad inverse temperature throws before PostSolve is called.
NECClient::Json NECClient::ParametersToJson(double offset) const {
  const Parameters& p = parameters;
  Json object;
  object.Append("offset", offset);
  if (p.num_reads()) object.Append("num_reads", *p.num_reads());
  if (p.num_results()) object.Append("num_results", *p.num_results());
  if (p.num_sweeps()) object.Append("num_sweeps", *p.num_sweeps());
  if (const auto& range = p.beta_range()) {
    // Rendered now, so that a non-finite bound is refused before any request.
    std::string text = "[";
    // The bounds 0.5 and 2 with the count 10 give [0.500000,2.000000,10]; the third part is an
    // integer and gets no decimals.
    AppendBetaText(text, std::get<0>(*range));
    text += ',';
    AppendBetaText(text, std::get<1>(*range));
    text += ',';
    json::AppendIntegerText(text, std::get<2>(*range));
    text += ']';
    object.Append("beta_range", [text = std::move(text)] { return text; });
  }
  // A list that is set but empty is still sent, as [].
  if (const auto& list = p.beta_list()) {
    std::string text = "[";
    for (std::size_t k = 0; k < list->size(); ++k) {
      if (k != 0) text += ',';
      AppendBetaText(text, (*list)[k]);
    }
    text += ']';
    object.Append("beta_list", [text = std::move(text)] { return text; });
  }
  if (p.dense()) object.Append("dense", *p.dense());
  if (p.vector_mode()) {
    object.Append("vector_mode",
                  *p.vector_mode() == Parameters::VectorMode::accuracy ? "accuracy" : "speed");
  }
  if (p.timeout()) object.Append("timeout", *p.timeout());
  if (p.ve_num()) object.Append("ve_num", *p.ve_num());
  return object;
}

std::string NECClient::ToJson(const Poly<Binary, double>& poly) const {
  return PolyBody(*this, poly);
}
std::string NECClient::ToJson(const Poly<Binary, std::int32_t>& poly) const {
  return PolyBody(*this, poly);
}
// Although const on the client, this can change the caller's terms: missing penalties are computed
// and kept there, so a later solve with the same terms finds them ready.
std::string NECClient::ToJson(const Poly<Binary, double>& poly,
                              std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return ConstrainedBody(*this, poly, terms);
}
std::string NECClient::ToJson(
    const Poly<Binary, std::int32_t>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  return ConstrainedBody(*this, poly, terms);
}
// The objective is real but the constraints are integer, so coefficients and one-hot bounds are
// compared exactly, while the weights stay real.
std::string NECClient::ToJson(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  return ConstrainedBody(*this, poly, terms);
}

// ---- request cycle -----------------------------------------------------------------------------

ParsedReply NECClient::PostSolve(std::string body, std::size_t num_variables) const {
  // The inner call posts and returns the answer, the outer one parses it. Spin values go into rows
  // bounded by num_variables and not into the document, so the path and member names given here
  // have to change together with those ParseResult reads.
  return ParseReplyRowsOrThrow<NECError>(
      PostForAnswer<SolveExchange>(
          PostTarget{ReplaceableEndpoint(url_.value_or(kDefaultUrl), kDefaultUrl, kUrlVariable),
                     proxy_.value_or(std::string()), token_,
                     write_request_data_.value_or(std::string()),
                     write_response_data_.value_or(std::string())},
          kSolvePath, kContentType, std::move(body)),
      RowsAt("result", "spin", num_variables),
      ReplyMembers("result(constraint,energy,memory_usage,spin,time),timing"),
      "Response json parse failed: ", -1);
}

// Expects a reply parsed with spin rows, as PostSolve does, since the rows are dereferenced for
// each element. Absent members fall back to false or 0.0, and a reply without a "result" array
// gives no solutions.
NECClient::Result NECClient::ParseResult(const ParsedReply& parsed, std::size_t num_variables) {
  const rapidjson::Document& reply = *parsed;
  Result result;
  const rapidjson::Value* result_member = Member(reply, "result");
  const std::vector<const rapidjson::Value*> elements = ResultObjects(result_member);
  const BinaryRows* spin_rows = parsed.rows();
  result.solutions.reserve(elements.size());
  result.solution_info.reserve(elements.size());
  for (const rapidjson::Value* element : elements) {
    Result::SolutionInfo info;
    info.constraint = json::GetMemberOr(*element, "constraint", false);
    info.energy = json::GetMemberOr(*element, "energy", 0.0);
    info.memory_usage = json::GetMemberOr(*element, "memory_usage", 0.0);
    // One row per element of "result" (the document's "spin" is empty).
    info.spin = ReadSpins((*spin_rows)[result.solutions.size()], num_variables);
    info.time = json::GetMemberOr(*element, "time", 0.0);
    ClientSolution<double> solution;
    // The spins are copied, since they are needed in both records; info is moved away only at the
    // end of the pass.
    solution.values = info.spin;
    solution.energy = info.energy;
    // Each element counts as one reading; equal solutions are not merged here.
    solution.frequency = 1;
    result.solutions.push_back(std::move(solution));
    result.solution_info.push_back(std::move(info));
  }
  const rapidjson::Value* timing = Member(reply, "timing");
  if (timing && timing->IsObject()) {
    result.timing.execution_time = json::GetMemberOr(*timing, "execution_time", 0.0);
    result.timing.total_time = json::GetMemberOr(*timing, "total_time", 0.0);
    if (result_member && result_member->IsArray()) {
      result.timing.time.reserve(result_member->Size());
      // Goes over the whole array, past the point where ResultObjects stops. An array of object,
      // number, object gives one solution but three times, with 0.0 for the number.
      for (const rapidjson::Value& element : result_member->GetArray()) {
        result.timing.time.push_back(element.IsObject() ? json::GetMemberOr(element, "time", 0.0)
                                                        : 0.0);
      }
    }
  }
  return result;
}

// ---- solve entry points ------------------------------------------------------------------------

NECClient::Result NECClient::SolveImpl(const Poly<Binary, double>& poly) const {
  return SolvePoly(*this, poly, false);
}
NECClient::Result NECClient::SolveImpl(const Poly<Binary, std::int32_t>& poly) const {
  return SolvePoly(*this, poly, false);
}
// The polynomial is rewritten in binary variables before it is counted and sent; the final true
// makes Exchange turn the answer back into spins.
NECClient::Result NECClient::SolveImpl(const Poly<Ising, double>& poly) const {
  return SolvePoly(*this, poly.ToBinary(true), true);
}
NECClient::Result NECClient::SolveImpl(const Poly<Ising, std::int32_t>& poly) const {
  return SolvePoly(*this, poly.ToBinary(true), true);
}
NECClient::Result NECClient::SolveImpl(const QuboMatrix<double>& matrix, double constant) const {
  return SolveMatrix(*this, matrix, constant);
}
NECClient::Result NECClient::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                       std::int32_t constant) const {
  return SolveMatrix(*this, matrix, constant);
}
// No conversion here, unlike the Ising polynomials: SolveMatrix sees the Ising type and does the
// rewrite and the change back itself.
NECClient::Result NECClient::SolveImpl(const IsingMatrix<double>& matrix, double constant) const {
  return SolveMatrix(*this, matrix, constant);
}
NECClient::Result NECClient::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                       std::int32_t constant) const {
  return SolveMatrix(*this, matrix, constant);
}
// The terms may come back with penalties filled in, even when the request itself fails later.
NECClient::Result NECClient::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return SolveConstrained(*this, poly, terms);
}
NECClient::Result NECClient::SolveImpl(
    const Poly<Binary, std::int32_t>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  return SolveConstrained(*this, poly, terms);
}
NECClient::Result NECClient::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  return SolveConstrained(*this, poly, terms);
}

}  // namespace libsorn::client
