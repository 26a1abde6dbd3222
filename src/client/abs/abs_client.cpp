/*
 * Solves QUBO and Ising problems on a remote solver reached over HTTP. Each SolveImpl overload
 * ends in SolveQubo, which has the upper triangle written as integer text, posts it, and reads the
 * result page back into a solution. PostSolve runs the exchange in a fixed order: a reachability
 * check, the upload, whose answer names the result file, then polling of that file until its first
 * line says it is finished. The scale factor chosen for the text must travel along to ParseResult,
 * since energies come back scaled and without the problem's constant.
 */
#include "client/abs/abs_client.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/http_client.hpp"
#include "client/utility/endpoint_variable.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/polling.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/reply_excerpt.hpp"
#include "client/utility/request.hpp"
#include "client/utility/solution_check.hpp"
#include "core/blocking.hpp"
#include "core/checked_arith.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn::client {

namespace {

// Fetched once before the upload; the body of a good answer is thrown away.
constexpr const char* kReachPath = "/v1";
constexpr const char* kUploadPath = "/solver/upload.cgi";
constexpr const char* kTooLarge = "problem size too large";
// Compared with the whole first line of a page, so a trailing carriage return would make it
// differ.
constexpr const char* kTerminated = "[ABS QUBO Solver Terminated]";
constexpr const char* kBusy = "The solver may be busy. Please try again later.";
// The longest value text ("-9223372036854775808") and its comma.
constexpr std::size_t kMaxValueLength = 21;

// ---- problem text -------------------------------------------------------------------------

struct WordRange {
  std::int64_t low, high;
};

// The range of a signed word: 16 bits give -32768 to 32767. The 64-bit case is apart because the
// shift followed by the subtraction would overflow a signed 64-bit integer.
WordRange RangeOf(std::int32_t bits) {
  if (bits >= 64) return {std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max()};
  const std::int64_t high = (std::int64_t{1} << (bits - 1)) - 1;
  return {-high - 1, high};
}

// cell * factor truncated toward zero, clamped to the word's range.
std::int64_t WordValue(double cell, double factor, const WordRange& range) {
  // For 64 bits, range.high becomes 2^63 as a double, one more than the integer holds. Comparing
  // with >= sends that value to the clamp, so the cast below only meets values that fit. A NaN
  // would pass both comparisons, which is why callers refuse non-finite numbers first.
  const double v = cell * factor;
  if (v >= static_cast<double>(range.high)) return range.high;
  if (v <= static_cast<double>(range.low)) return range.low;
  return static_cast<std::int64_t>(v);
}

// Integer cells are never scaled: the factor is taken only so that MakeText can call both
// overloads alike.
std::int64_t WordValue(std::int32_t cell, double, const WordRange& range) {
  return std::clamp<std::int64_t>(cell, range.low, range.high);
}

// 2^(bits - 1) - 1 as a double, exact in 64 bits before the conversion.
double MaxMagnitude(std::int32_t bits) {
  // The unsigned shift allows bits = 64, where the result rounds to 2^63 as a double. For 16 it is
  // 32767.
  return static_cast<double>((std::uint64_t{1} << (bits - 1)) - 1);
}

// The largest absolute value in the upper triangle with its diagonal, the same cells that MakeText
// writes. It also serves as the check that every written cell is finite, and gives 0 for an empty
// or all-zero matrix.
template <class C>
double LargestMagnitude(const QuboMatrix<C>& m) {
  double largest = 0.0;
  const std::size_t n = m.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      const double v = static_cast<double>(m(i, j));
      // Checked before the maximum is taken, because std::max would keep the old value when handed
      // a NaN and so hide it.
      if (!std::isfinite(v)) {
        throw std::invalid_argument("the problem holds a coefficient that is not finite");
      }
      largest = std::max(largest, std::fabs(v));
    }
  }
  return largest;
}

// Chooses word size, precision and scale factor from the coefficients and settings, then writes
// the text: a line "n,w", then one line for each row with its cells from the diagonal on. Two
// variables at w = 16 with cells 1, -2 and 3 would give "2,16", "1,-2" and "3", before any padding
// to the minimum size.
template <class C>
ABSClient::ProblemText MakeText(const QuboMatrix<C>& m, const ABSClient::Parameters& p) {
  ABSClient::ProblemText problem;
  const double largest = LargestMagnitude(m);
  std::int32_t w = 32;
  if constexpr (std::is_floating_point_v<C>) {
    if (p.word_size()) {
      // A word size set by the user wins even when the coefficients do not fit it; WordValue then
      // clamps them.
      w = *p.word_size();
    } else if (p.scale()) {
      // Scaling stretches the coefficients to fill the word, so their present size says nothing
      // about the word needed.
      w = 32;
    } else {
      // The smallest word that holds the largest magnitude: 32767 still takes 16 bits, 32767.5
      // takes 32. Larger values than 64 bits can hold are clamped.
      w = largest <= 32767 ? 16 : largest <= 2147483647 ? 32 : 64;
    }
    // Unless it is set, the precision is 32 bits for 16-bit words and 64 bits for the wider ones.
    problem.precision = p.arithmetic_precision().value_or(w == 16 ? 32 : 64);
    if (p.scale()) {
      // Makes the largest coefficient just fill the word. An all but zero matrix keeps the factor
      // 1, which avoids a division by zero or a huge factor.
      double f = largest < kZeroTolerance ? 1.0 : MaxMagnitude(w) / largest;
      if (const auto target = p.target_energy()) {
        if (!std::isfinite(*target)) {
          throw std::invalid_argument("target_energy is not finite");
        }
        // The target is scaled by the same factor, so it sets a second limit: the smaller factor
        // keeps the scaled target within the arithmetic precision.
        const double g = std::fabs(*target) < kZeroTolerance
                             ? 1.0
                             : MaxMagnitude(problem.precision) / std::fabs(*target);
        f = std::min(f, g);
      }
      // Rounded down to a whole number where possible: with w = 32 and a largest value of 1000,
      // 2147483.647 becomes 2147483. A factor below 1 is kept as it is, since rounding down would
      // make it 0 and wipe out every coefficient.
      problem.scale_factor = f > 1.0 ? std::floor(f) : f;
    }
  } else {
    // Integer coefficients fit 32 bits by their type, so 64 is used only when set.
    w = p.word_size().value_or(largest < 32768 ? 16 : 32);
    problem.precision = p.arithmetic_precision().value_or(w == 16 ? 32 : 64);
  }

  const std::size_t n0 = m.size();
  // Small problems are padded with variables whose cells are all 0. num_variables counts the
  // padding too, because the solver answers with a value for each variable of the text.
  const std::size_t n = std::max(n0, ABSClient::kMinVariables);
  problem.num_variables = n;
  const WordRange range = RangeOf(w);
  std::string& out = problem.text;
  out.reserve(n * (n + 1) + 32);  // two characters a value at least
  out += std::to_string(n);
  out += ',';
  out += std::to_string(w);
  out += '\n';
  // One buffer serves all rows. The first row is the longest: n values of at most 20 characters, n
  // - 1 commas and a line feed make 21n characters, so to_chars cannot run out of room.
  std::vector<char> row(n * kMaxValueLength + 1);
  for (std::size_t i = 0; i < n; ++i) {
    char* next = row.data();
    char* const end = row.data() + row.size();
    for (std::size_t j = i; j < n; ++j) {
      if (j != i) *next++ = ',';
      // The bounds are tested before m(i, j) is read, so padding cells never index outside the
      // matrix.
      const std::int64_t v =
          i < n0 && j < n0 ? WordValue(m(i, j), problem.scale_factor, range) : 0;
      next = std::to_chars(next, end, v).ptr;
    }
    *next++ = '\n';
    out.append(row.data(), next);
  }
  return problem;
}

// ---- result page ----------------------------------------------------------------------------

// The lines of a text; a last line without a line feed counts.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\n\nb\n" gives "a", "" and "b": empty
  // lines within the text are kept, but the final line feed opens no further line. Carriage
  // returns stay part of their line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Reads one line of a page from left to right, never backing up: the lines
// come from the service and may be of any length, and a regular expression
// would recurse once per character. Each step consumes what it names or
// reports that the line does not go on so; `\s` is one of space, tab, CR,
// vertical tab and form feed (a line holds no LF).
class LineReader {
 public:
  explicit LineReader(std::string_view line) : rest_(line) {}

  // Consumes `text` if the line goes on with it. On a mismatch nothing is consumed, which lets
  // ResultOf try the optional "/" and carry on without it.
  bool Literal(std::string_view text) {
    if (rest_.substr(0, text.size()) != text) return false;
    rest_.remove_prefix(text.size());
    return true;
  }
  // Consumes exactly one whitespace character; Spaces takes any number, none included.
  bool Space() {
    if (rest_.empty() || !IsSpace(rest_[0])) return false;
    rest_.remove_prefix(1);
    return true;
  }
  void Spaces() {
    while (Space()) {
    }
  }
  // The longest non-empty run of characters in `set`, or nullopt.
  std::optional<std::string_view> Run(std::string_view set) {
    std::size_t n = 0;
    while (n < rest_.size() && set.find(rest_[n]) != std::string_view::npos) ++n;
    if (n == 0) return std::nullopt;
    // The view refers to the caller's line, not to the reader, so it stays valid after the reader
    // is gone.
    const std::string_view run = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return run;
  }
  // The line patterns below cover whole lines, so they end with this test; leftover characters,
  // even a carriage return, mean no match.
  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
  std::string_view rest_;
};

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDecimal = "0123456789.";
constexpr std::string_view kSigned = "0123456789-";
constexpr std::string_view kAlphanumeric =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The whole line `\s*xmlhttp.open("GET",\s"../result/NAME.txt");` with NAME
// of letters and digits: "/result/NAME.txt".
std::optional<std::string> ResultPathOf(std::string_view line) {
  LineReader reader(line);
  reader.Spaces();
  if (!reader.Literal(R"(xmlhttp.open("GET",)") || !reader.Space() || !reader.Literal(R"("..)")) {
    return std::nullopt;
  }
  // Remembers where the path begins. Its length is found afterwards from how much was consumed:
  // for `/result/ab1.txt");` 18 characters remain here and 3 after ".txt", so the path is the
  // first 15.
  const std::string_view path = reader.Rest();
  if (!reader.Literal("/result/") || !reader.Run(kAlphanumeric) || !reader.Literal(".txt")) {
    return std::nullopt;
  }
  const std::size_t length = path.size() - reader.Rest().size();
  if (!reader.Literal(R"(");)") || !reader.AtEnd()) return std::nullopt;
  return std::string(path.substr(0, length));
}

// The whole line `FILE\sERROR` followed by at least one character other
// than CR.
bool IsFileError(std::string_view line) {
  LineReader reader(line);
  if (!reader.Literal("FILE") || !reader.Space() || !reader.Literal("ERROR")) return false;
  // A line that ends in a carriage return is not taken for an error, as the rest may not hold one
  // anywhere.
  return !reader.AtEnd() && reader.Rest().find('\r') == std::string_view::npos;
}

// The whole line `RunTime:\sActual=A s\sSpecified=S s`, A of digits and
// points, S of digits.
std::optional<std::pair<std::string_view, std::string_view>> RunTimeOf(std::string_view line) {
  LineReader reader(line);
  if (!reader.Literal("RunTime:") || !reader.Space() || !reader.Literal("Actual=")) {
    return std::nullopt;
  }
  const auto actual = reader.Run(kDecimal);
  if (!actual || !reader.Literal("s") || !reader.Space() || !reader.Literal("Specified=")) {
    return std::nullopt;
  }
  const auto specified = reader.Run(kDigits);
  if (!specified || !reader.Literal("s") || !reader.AtEnd()) return std::nullopt;
  // "RunTime: Actual=1.5s Specified=10s" gives "1.5" and "10", still as text; Number converts them
  // later.
  return std::pair(*actual, *specified);
}

// The whole line `Result:\sEnergy=E[/F]\sTimeToSolution=T s\s`, E and F of
// digits and minus signs, T of digits and points: E and T.
std::optional<std::pair<std::string_view, std::string_view>> ResultOf(std::string_view line) {
  LineReader reader(line);
  if (!reader.Literal("Result:") || !reader.Space() || !reader.Literal("Energy=")) {
    return std::nullopt;
  }
  const auto energy = reader.Run(kSigned);
  if (!energy) return std::nullopt;
  // The second energy is optional and dropped, but a slash with no number after it spoils the
  // line.
  if (reader.Literal("/") && !reader.Run(kSigned)) return std::nullopt;
  if (!reader.Space() || !reader.Literal("TimeToSolution=")) return std::nullopt;
  const auto time = reader.Run(kDecimal);
  // Exactly one whitespace character must follow the "s": "Result: Energy=-12/-10
  // TimeToSolution=0.5s " gives "-12" and "0.5".
  if (!time || !reader.Literal("s") || !reader.Space() || !reader.AtEnd()) return std::nullopt;
  return std::pair(*energy, *time);
}

// A number of the page as the standard string-to-double conversion reads it
// (the longest prefix that is a number). The page's `field` must hold one
// (std::invalid_argument otherwise) that a double can take: one beyond its
// range is refused like every impossible reply, while one too small for it
// reads as what the conversion gives (0 or a tiny value), being finite.
double Number(std::string_view text, const char* field) {
  // strtod needs a terminating null, which a view into the page does not have.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Nothing was converted. The character runs allow such text, for instance "-" or "--5", while
  // "12-7" passes and reads as 12.
  if (end == copy.c_str()) {
    throw std::invalid_argument(std::string("Invalid response: the page's ") + field + " \"" +
                                ReplyExcerpt(text) + "\" is not a number");
  }
  if (!std::isfinite(value)) {
    ThrowInvalidResponse<ABSError>(std::string("the page's ") + field + " " +
                                   ReplyExcerpt(text) + " is beyond the range of a double");
  }
  return value;
}

// ---- requests ---------------------------------------------------------------------------------

[[noreturn]] void ThrowNoResponse(const char* text) { throw ABSError(text, -1); }

// A refused reachability check: the "message" of a JSON body.
void ReachRefused(int status, const std::string& reason, const std::string& body) {
  // Throws on both paths: with the status and reason when the body is not JSON, otherwise with its
  // "message", which is empty when the body is no object.
  rapidjson::Document document;
  std::string error;
  if (!ParseReplyJson(body, document, error)) {
    throw ABSError(std::to_string(status) + ": " + reason, status);
  }
  const std::string message =
      document.IsObject() ? utility::json::GetMemberOr(document, "message", std::string()) : "";
  throw ABSError("message: " + message, status);
}

void ResultRefused(int status, const std::string& reason, const std::string& body) {
  throw ABSError(reason + " response: " + body, status);
}

// The waits of the poller, ended at once by Stop (the interrupt's cancel hook).
class Sleeper {
 public:
  // False when stopped before the time has passed.
  bool Sleep(std::chrono::seconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting and after each wake-up, so a Stop that came before
    // Sleep is not lost and a spurious wake-up does not end the wait. stopped_ is never reset:
    // after Stop, every later Sleep returns false.
    return !woken_.wait_for(lock, duration, [this] { return stopped_; });
  }
  void Stop() {
    {
      // The flag is set under the mutex; otherwise a sleeper that has just tested it could miss
      // the notification and wait out its full time.
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopped_ = false;
};

// The worker: the initial wait of `timeout` seconds, then up to 601 fetches
// one second apart until the page is finished.
std::string PollResult(HttpClient& http, const std::string& path, std::int64_t timeout,
                       Sleeper& sleeper) {
  const auto canceled = [] { return ABSError("Request canceled", -1); };
  // The solver was given this many seconds to run, so looking earlier would find no finished page.
  if (timeout > 0 && !sleeper.Sleep(std::chrono::seconds(timeout))) throw canceled();
  for (int look = 0; look < ABSClient::kMaxLooks; ++look) {
    std::string page = http.GetRequest(path, ThrowNoResponse, ResultRefused, std::string(), false);
    // IsTerminated throws on an error page, which ends the polling at once instead of using up the
    // remaining looks.
    if (ABSClient::IsTerminated(page)) return page;
    if (!sleeper.Sleep(std::chrono::seconds(1))) throw canceled();
  }
  throw ABSError(kBusy, -1);
}

// Runs one request to its end through RunRequest and gives back the body of the answer.
template <class F>
std::string Request(const std::shared_ptr<HttpClient>& http, F request) {
  return ::libsorn::utility::RunBlocking([&] { return RunRequest(http, std::move(request)); });
}

// The target energy in the solver's own terms: without the constant and scaled like the
// coefficients. With target -10, constant 2 and factor 4 it is -48. Fractions are cut toward zero
// and the result is clamped to 64 bits; "0" is sent when no target is set.
std::string TargetText(const ABSClient::Parameters& p, double constant, double scale_factor) {
  if (!p.target_energy()) return "0";
  const double v = (*p.target_energy() - constant) * scale_factor;
  // Finite inputs can still overflow in the subtraction or the product, and the conversion to an
  // integer needs a finite value.
  if (!std::isfinite(v)) throw std::invalid_argument("target_energy is not finite");
  return std::to_string(WordValue(v, 1.0, RangeOf(64)));
}

// ---- solve paths ----------------------------------------------------------------------------------

template <class C>
ABSClient::Result SolveQubo(const ABSClient& client, const QuboMatrix<C>& matrix, C constant,
                            bool spins) {
  // Also reached directly from the QUBO matrix overloads, which make no size check of their own.
  if (matrix.size() > ABSClient::kNumBits) throw std::invalid_argument(kTooLarge);
  if (!std::isfinite(static_cast<double>(constant))) {
    throw std::invalid_argument("the problem's constant is not finite");
  }
  ABSClient::ProblemText problem = client.MakeProblemText(matrix);
  // Both values are read before `problem` is moved into PostSolve, as ParseResult needs them
  // afterwards.
  const double scale_factor = problem.scale_factor;
  const std::size_t count = problem.num_variables;
  const std::string page = client.PostSolve(std::move(problem), static_cast<double>(constant));
  ABSClient::Result result =
      ABSClient::ParseResult(page, static_cast<double>(constant), scale_factor, count);
  // Comes after ParseResult, whose checks expect 0 and 1.
  if (spins) BinaryToSpins(result.solutions);
  return result;
}

// Turns a polynomial into a matrix and a constant, going through its binary form when the
// variables are spins.
template <class K, class C>
ABSClient::Result SolvePoly(const ABSClient& client, const Poly<K, C>& poly) {
  for (const auto& [key, coefficient] : poly) {
    // Tested before a matrix of that size is built. Only the last index of a key is looked at,
    // which relies on it being the largest. The addition is made in 64 bits so that an index at
    // the top of a narrower type cannot wrap to 0. The empty key, the constant, has no index.
    if (!key.empty() && std::uint64_t{key[key.size() - 1]} + 1 > ABSClient::kNumBits) {
      throw std::invalid_argument(kTooLarge);
    }
  }
  if constexpr (std::is_same_v<K, Ising>) {
    const auto [matrix, constant] = ConvertToMatrix(poly.ToBinary(true));
    return SolveQubo(client, matrix, constant, true);
  } else {
    const auto [matrix, constant] = ConvertToMatrix(poly);
    return SolveQubo(client, matrix, constant, false);
  }
}

// The change from spins to binary variables leaves a constant shift. It is added to the caller's
// constant, so the reported energy is that of the Ising problem.
template <class C>
ABSClient::Result SolveIsingMatrix(const ABSClient& client, const IsingMatrix<C>& matrix,
                                   C constant) {
  if (matrix.size() > ABSClient::kNumBits) throw std::invalid_argument(kTooLarge);
  const auto [qubo, shift] = IsingToQubo(matrix, true);
  return SolveQubo(client, qubo, detail::CheckedAdd(constant, shift), true);
}

}  // namespace

// ---- settings ------------------------------------------------------------------------------

void ABSClient::Parameters::set_timeout(std::int64_t seconds) {
  // The accepted value is used twice: as the run time sent to the solver and as the wait before
  // the first look at the result.
  if (seconds < 1 || seconds > 100) {
    throw std::invalid_argument("time_out must be between 1 to 100");
  }
  timeout_ = seconds;
}

void ABSClient::Parameters::set_word_size(std::int32_t bits) {
  // These are the widths MakeText can choose by itself. RangeOf and MaxMagnitude shift by bits -
  // 1, so 0 or a negative width would be undefined there.
  if (bits != 16 && bits != 32 && bits != 64) {
    throw std::invalid_argument("word_size must be 16, 32 or 64");
  }
  word_size_ = bits;
}

void ABSClient::Parameters::set_arithmetic_precision(std::int32_t bits) {
  // 16 is not accepted here, unlike for the word size.
  if (bits != 32 && bits != 64) {
    throw std::invalid_argument("arithmetic_precision must be 32 or 64");
  }
  arithmetic_precision_ = bits;
}

void ABSClient::set_url(const std::string& url) {
  if (url.empty()) throw std::invalid_argument("url is empty");
  // Assigned last, so a text refused by the check leaves the former url in place.
  url_ = CheckedHeaderText(url, "url");
}

// ---- problem text, request cycle ----------------------------------------------------------------

ABSClient::ProblemText ABSClient::MakeProblemText(const QuboMatrix<double>& matrix) const {
  return MakeText(matrix, parameters);
}
ABSClient::ProblemText ABSClient::MakeProblemText(const QuboMatrix<std::int32_t>& matrix) const {
  return MakeText(matrix, parameters);
}

// Sends the problem and returns the finished result page. `problem` is taken by value because its
// text, which can be large, is moved into the upload.
std::string ABSClient::PostSolve(ProblemText problem, double constant) const {
  const std::string request_dump = write_request_data_.value_or(std::string());
  const std::string response_dump = write_response_data_.value_or(std::string());
  const std::int64_t timeout = parameters.timeout();
  // Before anything is sent.
  std::string target = TargetText(parameters, constant, problem.scale_factor);
  auto http = std::make_shared<HttpClient>(ReplaceableEndpoint(url_, kDefaultUrl, kUrlVariable),
                                           proxy_.value_or(std::string()));

  // An unreachable or refusing server is reported here, before the dump is written and the problem
  // text is uploaded.
  Request(http, [](HttpClient& client) {
    return client.GetRequest(kReachPath, ThrowNoResponse, ReachRefused, std::string(), false);
  });
  // Must come before the text is moved into the upload items, which would leave nothing to write.
  if (!request_dump.empty()) WriteFile(request_dump, problem.text);
  auto items = std::make_shared<const MultipartItems>(MultipartItems{
      {"filename", std::move(problem.text), "qubo.csv", "text/plain"},
      {"precision", std::to_string(problem.precision), "", ""},
      {"runtime", std::to_string(timeout), "", ""},
      {"target", std::move(target), "", ""}});
  // The lambda holds its own copies of the user name and password and a share of the items, so it
  // refers to nothing in this frame.
  const std::string answer =
      Request(http, [items, user = user_name_, password = password_](HttpClient& client) {
        return client.PostMultipartRequest(kUploadPath, *items, user, password, false, false);
      });
  // Gives up this frame's share of the problem text, which would otherwise be held through the
  // whole polling.
  items.reset();
  const std::string path = FindResultPath(answer);

  auto sleeper = std::make_shared<Sleeper>();
  ::libsorn::utility::PollingOptions options;
  // The worker is either waiting between looks or inside a fetch, so both are ended: Stop wakes
  // the wait, the canceller is for the transfer.
  options.cancel = [sleeper, cancel = http->Canceller()] {
    sleeper->Stop();
    cancel();
  };
  // The worker's lambda holds the client, path and sleeper by value, so they live as long as it
  // does.
  std::string page = ::libsorn::utility::RunBlocking([&] {
    return ::libsorn::utility::Polling(
        [http, path, timeout, sleeper] { return PollResult(*http, path, timeout, *sleeper); },
        std::move(options));
  });
  if (!response_dump.empty()) WriteFileOrWarn(response_dump, page);
  return page;
}

std::string ABSClient::FindResultPath(const std::string& body) {
  // The first line that matches wins. An answer without one, such as an error page, ends in the
  // exception below.
  for (const std::string_view line : Lines(body)) {
    if (auto path = ResultPathOf(line)) return std::move(*path);
  }
  throw std::invalid_argument("no filename found");
}

// Only the first line decides, with three outcomes: true for a finished page, an ABSError for an
// error line, and false for anything else, an empty page included, which makes PollResult look
// again.
bool ABSClient::IsTerminated(const std::string& page) {
  const std::string_view text(page);
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line == kTerminated) return true;
  if (IsFileError(line)) throw ABSError(std::string(line), -1);
  return false;
}

// Reads the page with one cursor that only moves forward, so the parts must come in order: run
// times, result line, optional one-hot marks, solution heading, values. A missing part is reported
// as such. `found` holds views into `page`.
ABSClient::Result ABSClient::ParseResult(const std::string& page, double constant,
                                         double scale_factor, std::size_t num_variables) {
  const std::vector<std::string_view> lines = Lines(page);
  Result result;
  std::size_t k = 0;
  std::optional<std::pair<std::string_view, std::string_view>> found;
  while (k < lines.size() && !(found = RunTimeOf(lines[k]))) ++k;
  // Tested before `found` is used, as it is empty when no line matched.
  if (k == lines.size()) throw std::invalid_argument("no runtime information in file");
  result.timing.actual_time = Number(found->first, "Actual");
  result.timing.specified_time = Number(found->second, "Specified");
  ++k;
  while (k < lines.size() && !(found = ResultOf(lines[k]))) ++k;
  if (k == lines.size()) throw std::invalid_argument("no result information in file");
  const double raw_energy = Number(found->first, "Energy");
  result.timing.time_to_solution = Number(found->second, "TimeToSolution");
  ++k;
  // The one-hot marks count only between the result line and the solution heading.
  for (; k < lines.size() && lines[k] != "---Final Solution---"; ++k) {
    if (lines[k] == "---One-Hot(Row-by-Row)---") result.one_hot_row = true;
    if (lines[k] == "---One-Hot(Column-by-Column)---") result.one_hot_column = true;
  }
  // Covers both a missing heading, where k equals the line count, and a heading that is the last
  // line.
  if (k + 1 >= lines.size()) throw std::invalid_argument("no spins information in file");
  const std::string_view spins = lines[k + 1];
  // Guards the conversion by c - '0' below. An empty line passes here and is left to
  // CheckSolutions.
  if (spins.find_first_not_of("01") != std::string_view::npos) {
    throw std::invalid_argument("invalid spins information in file");
  }
  ClientSolution<double> solution;
  solution.values.reserve(spins.size());
  for (const char c : spins) solution.values.push_back(c - '0');
  // Undoes what TargetText and the scaling did: a raw energy of -48 with factor 4 and constant 2
  // gives -10. The division comes first, since the constant was never scaled.
  solution.energy = raw_energy / scale_factor + constant;
  solution.frequency = 1;
  result.solutions.push_back(std::move(solution));
  // The values go straight into per-variable lookups: a line of another
  // length than the problem uploaded, or an energy that is no finite number,
  // is refused as every client refuses an impossible reply.
  CheckSolutions<ABSError>(result.solutions, num_variables, ValueDomain::kBinary);
  return result;
}

// ---- solve entry points ------------------------------------------------------------------------------

ABSClient::Result ABSClient::SolveImpl(const Poly<Binary, double>& poly) const {
  // The polynomial overloads take no constant: it is the term with the empty key and is split off
  // during conversion.
  return SolvePoly(*this, poly);
}
ABSClient::Result ABSClient::SolveImpl(const Poly<Binary, std::int32_t>& poly) const {
  return SolvePoly(*this, poly);
}
ABSClient::Result ABSClient::SolveImpl(const Poly<Ising, double>& poly) const {
  return SolvePoly(*this, poly);
}
ABSClient::Result ABSClient::SolveImpl(const Poly<Ising, std::int32_t>& poly) const {
  return SolvePoly(*this, poly);
}
ABSClient::Result ABSClient::SolveImpl(const QuboMatrix<double>& matrix, double constant) const {
  // `false` leaves the values as 0 and 1. The constant is not uploaded as such; it only shifts the
  // target and the reported energy.
  return SolveQubo(*this, matrix, constant, false);
}
ABSClient::Result ABSClient::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                       std::int32_t constant) const {
  return SolveQubo(*this, matrix, constant, false);
}
ABSClient::Result ABSClient::SolveImpl(const IsingMatrix<double>& matrix, double constant) const {
  return SolveIsingMatrix(*this, matrix, constant);
}
ABSClient::Result ABSClient::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                       std::int32_t constant) const {
  return SolveIsingMatrix(*this, matrix, constant);
}

}  // namespace libsorn::client
