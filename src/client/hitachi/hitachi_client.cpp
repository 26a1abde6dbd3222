#include "client/hitachi/hitachi_client.hpp"

#include "client/hitachi/hitachi_embedding.hpp"
#include "client/utility/polling.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "client/utility/endpoint_variable.hpp"
#include "client/utility/json.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/post_exchange.hpp"
#include "client/utility/solution_check.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn::client {

namespace json = utility::json;

namespace {

constexpr const char* kSolvePath = "/solve";
constexpr const char* kContentType = "application/json";
constexpr std::uint32_t kSide = 512;

std::string MessageOrCode(const std::string& message, int code) {
  return message.empty() ? std::to_string(code) : message;
}

std::string StatusMessage(int status, const std::string& reason, const std::string& body) {
  return std::to_string(status) + " " + reason + "\n" + body;
}

struct SolveExchange {
  using Error = HitachiCMOSResponseError;

  // An empty POST to the solve path without the token, which fails only for
  // a proxy refusal or a server error.
  static std::string Probe(HttpClient& client, const std::string& path, const std::string&) {
    return client.PostRequest(path, std::string(), std::string(), Headers{},
                              ThrowNoResponse<Error>, ProbeRefused, false, false);
  }
  static void ProbeRefused(int status, const std::string& reason, const std::string& body) {
    if (status == 407 || status >= 500) throw Error(StatusMessage(status, reason, body), status);
  }

  static void Refused(int status, const std::string& reason, const std::string& body) {
    rapidjson::Document document;
    std::string error;
    if (ParseReplyJson(body, document, error)) throw HitachiCMOSError(document, status);
    throw Error(StatusMessage(status, reason, body), status);
  }
};

// One "model" element [r1,c1,r2,c2,k] for the variables i <= j.
template <class C>
void AppendTerm(std::string& model, std::uint64_t i, std::uint64_t j, C value) {
  model += model.size() > 1 ? ",[" : "[";
  for (const std::uint64_t v : {i >> 9, i & 511, j >> 9, j & 511}) {
    json::AppendIntegerText(model, v);
    model += ',';
  }
  json::AppendNumberText(model, value);
  model += ']';
}

const rapidjson::Value* ResultObject(const rapidjson::Value& reply) {
  const auto it = reply.FindMember("result");
  if (it == reply.MemberEnd() || !it->value.IsObject()) return nullptr;
  return &it->value;
}

const rapidjson::Value* ArrayMember(const rapidjson::Value* object, const char* name) {
  if (object == nullptr) return nullptr;
  const auto it = object->FindMember(name);
  return it != object->MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

// The index of the grid point of a record of `items` items (3 at most
// counted) whose row and column are `row` and `column` (each nullopt when it
// is no unsigned integer).
std::size_t GridPoint(std::size_t items, std::optional<std::uint32_t> row,
                      std::optional<std::uint32_t> column) {
  if (items < 3) throw HitachiCMOSResponseError("spin record with fewer than three items", -1);
  if (!row || !column || *row >= kSide || *column >= kSide) {
    throw HitachiCMOSResponseError("spin record outside the 512 x 512 grid", -1);
  }
  return static_cast<std::size_t>(*row) * kSide + *column;
}

// Calls `write(i, value)` for every [row, column, value] record of `records`
// (i the grid point's index).
template <class Write>
void ForEachRecord(const rapidjson::Value& records, Write write) {
  const auto coordinate = [](const rapidjson::Value& v) {
    return v.IsUint() ? std::optional<std::uint32_t>(v.GetUint()) : std::nullopt;
  };
  for (const auto& record : records.GetArray()) {
    if (!record.IsArray()) continue;
    const std::size_t items = record.Size();
    const std::size_t i = GridPoint(items, items > 0 ? coordinate(record[0]) : std::nullopt,
                                    items > 1 ? coordinate(record[1]) : std::nullopt);
    write(i, record[2]);
  }
}

// Writes every record of `records` into `values` (one cell per grid point)
// and cuts it after the last point written.
template <class T, class Read>
void ReadRecords(const rapidjson::Value& records, std::vector<T>& values, Read read) {
  values.assign(static_cast<std::size_t>(kSide) * kSide, T{});
  std::size_t last = 0;
  ForEachRecord(records, [&](std::size_t i, const rapidjson::Value& value) {
    values[i] = read(value);
    last = std::max(last, i);
  });
  values.resize(last + 1);
}

// The spins of solution `position`: one per point up to the last one the
// problem names, each named point given -1 or 1 by the answer, a point
// between them that the answer leaves out -1, no point beyond them reported.
std::vector<int> ReadSolutionSpins(std::span<const SpinRecords::Record> records,
                                   const std::vector<bool>& named, std::size_t position) {
  using Error = HitachiCMOSResponseError;
  constexpr int kUnset = 0;
  const auto coordinate = [](std::uint16_t v) {
    return v == SpinRecords::kNoCoordinate ? std::nullopt : std::optional<std::uint32_t>(v);
  };
  std::vector<int> values(named.size(), kUnset);
  for (const SpinRecords::Record& record : records) {
    const std::size_t i =
        GridPoint(record.items, coordinate(record.row), coordinate(record.column));
    if (i >= named.size()) {
      ThrowInvalidResponse<Error>(SolutionName(position) + " gives a spin to the point " +
                                  std::to_string(i) + ", beyond every point the problem names");
    }
    if (record.spin == 0) ThrowValueOutsideDomain<Error>(position, ValueDomain::kSpin);
    values[i] = record.spin;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] != kUnset) continue;
    if (named[i]) {
      ThrowInvalidResponse<Error>(SolutionName(position) + " gives no spin to the point " +
                                  std::to_string(i));
    }
    values[i] = -1;
  }
  return values;
}

// The points that the terms of `poly` or the non-zero entries of `matrix`
// name, as sent.
template <class C>
std::vector<bool> NamedPoints(const Poly<Ising, C>& poly) {
  std::vector<bool> named;
  for (const auto& [key, value] : poly) {
    for (const Index i : key) {
      if (i >= named.size()) named.resize(std::size_t{i} + 1, false);
      named[i] = true;
    }
  }
  return named;
}
template <class C>
std::vector<bool> NamedPoints(const IsingMatrix<C>& matrix) {
  std::vector<bool> named(matrix.size(), false);
  std::size_t count = 0;
  for (std::size_t r = 0; r < matrix.size(); ++r) {
    for (std::size_t c = r; c < matrix.size(); ++c) {
      if (!IsZeroCoef(matrix(r, c))) {
        named[r] = named[c] = true;
        count = std::max(count, c + 1);
      }
    }
  }
  named.resize(count);
  return named;
}

}  // namespace

HitachiCMOSError::HitachiCMOSError(const rapidjson::Value& body, int status)
    : ClientError(MessageOrCode(
          body.IsObject() ? json::GetMemberOr(body, "message", std::string()) : std::string(),
          status)),
      code_(status) {}

HitachiCMOSResponseError::HitachiCMOSResponseError(const std::string& message, int code)
    : ClientError(MessageOrCode(message, code)), code_(code) {}

// ---- settings --------------------------------------------------------------------

namespace {

void AtLeast(std::int32_t value, std::int32_t least, const char* message) {
  if (value < least) throw std::invalid_argument(message);
}

void Positive(double value, const char* message) {
  if (!(value > 0.0)) throw std::invalid_argument(message);
}

}  // namespace

void HitachiClient::Parameters::Outputs::set_num_outputs(std::int32_t value) {
  AtLeast(value, 0, "num_outputs must be >= 0");
  num_outputs_ = value;
}
void HitachiClient::Parameters::set_num_executions(std::int32_t value) {
  AtLeast(value, 1, "num_executions must be >= 1");
  num_executions_ = value;
}
void HitachiClient::Parameters::set_temperature_num_steps(std::int32_t value) {
  AtLeast(value, 1, "temperature_num_steps must be >= 1");
  temperature_num_steps_ = value;
}
void HitachiClient::Parameters::set_temperature_step_length(std::int32_t value) {
  AtLeast(value, 1, "temperature_step_length must be >= 1");
  temperature_step_length_ = value;
}
void HitachiClient::Parameters::set_temperature_initial(double value) {
  Positive(value, "temperature_initial must be > 0.0");
  temperature_initial_ = value;
}
void HitachiClient::Parameters::set_temperature_target(double value) {
  Positive(value, "temperature_target must be > 0.0");
  temperature_target_ = value;
}

std::string HitachiClient::ResolveUrl() const {
  if (!url_.empty()) return url_;
  if (token_.size() == kRelayTokenLength && token_.starts_with(kRelayTokenPrefix)) {
    return EndpointFromEnvironmentOr(kRelayUrlVariable, kRelayUrl);
  }
  return kCloudUrl;
}

// ---- request body ------------------------------------------------------------------

std::string HitachiClient::Body(std::string model) const {
  json::Object body;
  body.Append("type", 4);
  if (parameters.num_executions()) body.Append("num_executions", *parameters.num_executions());
  json::Object temperatures;
  const auto put = [](json::Object& object, const char* key, const auto& value) {
    if (value) object.Append(key, *value);
  };
  put(temperatures, "temperature_num_steps", parameters.temperature_num_steps());
  put(temperatures, "temperature_step_length", parameters.temperature_step_length());
  put(temperatures, "temperature_initial", parameters.temperature_initial());
  put(temperatures, "temperature_target", parameters.temperature_target());
  body.Append("parameters", std::move(temperatures));
  const auto& o = parameters.outputs;
  json::Object outputs;
  put(outputs, "energies", o.energies());
  put(outputs, "spins", o.spins());
  put(outputs, "execution_time", o.execution_time());
  put(outputs, "num_outputs", o.num_outputs());
  put(outputs, "averaged_spins", o.averaged_spins());
  put(outputs, "averaged_energy", o.averaged_energy());
  body.Append("outputs", std::move(outputs));
  model += ']';
  body.Append("model", [model = std::move(model)] { return model; });
  return body.Dump();
}

template <class C>
std::pair<std::string, double> HitachiClient::ToJson(const Poly<Ising, C>& poly) const {
  std::string model = "[";
  double constant = 0.0;
  for (const auto& [key, value] : poly) {
    if (key.size() > 2) throw std::invalid_argument("Input polynomial must be quadratic");
    if (key.empty()) {
      constant += static_cast<double>(value);
    } else {
      AppendTerm(model, key[0], key[key.size() - 1], value);
    }
  }
  return {Body(std::move(model)), constant};
}

template <class C>
std::pair<std::string, double> HitachiClient::ToJson(const IsingMatrix<C>& matrix,
                                                     C constant) const {
  std::string model = "[";
  for (std::size_t r = 0; r < matrix.size(); ++r) {
    for (std::size_t c = r; c < matrix.size(); ++c) {
      const C value = matrix(r, c);
      if (!IsZeroCoef(value)) AppendTerm(model, r, c, value);
    }
  }
  if constexpr (std::is_same_v<C, double>) {
    if (!std::isfinite(constant)) throw std::invalid_argument("constant must be a finite number");
  }
  return {Body(std::move(model)), static_cast<double>(constant)};
}

template std::pair<std::string, double> HitachiClient::ToJson(const Poly<Ising, double>&) const;
template std::pair<std::string, double> HitachiClient::ToJson(
    const Poly<Ising, std::int32_t>&) const;
template std::pair<std::string, double> HitachiClient::ToJson(const IsingMatrix<double>&,
                                                              double) const;
template std::pair<std::string, double> HitachiClient::ToJson(const IsingMatrix<std::int32_t>&,
                                                              std::int32_t) const;

// ---- request cycle -------------------------------------------------------------------

ParsedReply HitachiClient::PostSolve(std::string body) const {
  // The spin records and the energies, most of a large answer, are read
  // apart from the document.
  static const ReplyMembers kAnswer(
      "job_id,status,result(energies#,spins@,execution_time,averaged_energy,averaged_spins)");
  return ParseReplyRowsOrThrow<HitachiCMOSResponseError>(
      PostForAnswer<SolveExchange>(
          PostTarget{ResolveUrl(), proxy_.value_or(std::string()), token_,
                     write_request_data_.value_or(std::string()),
                     write_response_data_.value_or(std::string())},
          kSolvePath, kContentType, std::move(body)),
      RowsAt(), kAnswer, "Response json parse failed: ", -1);
}

HitachiClient::Result HitachiClient::ParseResult(const ParsedReply& parsed, double constant,
                                                 const std::vector<bool>& named,
                                                 const Parameters::Outputs& asked) {
  using Error = HitachiCMOSResponseError;
  const rapidjson::Document& reply = *parsed;
  if (!reply.IsObject()) throw std::invalid_argument("response json is not in the object from.");
  Result result;
  const rapidjson::Value* answer = ResultObject(reply);
  // The spins and their energies (read apart from the document, which holds
  // an empty array for each): both, one for one, or neither.
  const auto list = [answer](const char* name, std::size_t size,
                             const std::optional<bool>& switch_) {
    if (answer == nullptr) return SolutionList{name};
    const auto member = answer->FindMember(name);
    const bool present = member != answer->MemberEnd();
    return SolutionList{name, present, present && member->value.IsArray(), size,
                        switch_ == false};
  };
  const SpinRecords* spins = parsed.spin_records();
  const std::vector<double>* energies = parsed.numbers();
  const std::size_t count = PairedSolutionCount<Error>(
      list("spins", spins ? spins->size() : 0, asked.spins()),
      list("energies", energies ? energies->size() : 0, asked.energies()));
  result.solutions.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    ClientSolution<double> s;
    // A member the request switched off: no values, or an energy left for
    // the caller to compute (NaN).
    if (spins) {
      const SpinRecords::Solution records = (*spins)[k];
      if (!records.is_array) ThrowInvalidResponse<Error>(SolutionName(k) + " has no spins");
      s.values = ReadSolutionSpins(records.records, named, k);
    }
    if (!energies) {
      s.energy = std::numeric_limits<double>::quiet_NaN();
    } else if (std::isnan((*energies)[k])) {  // every JSON number is finite
      ThrowInvalidResponse<Error>(SolutionName(k) + " has an energy that is no number");
    } else {
      s.energy = CheckReportedEnergy<Error>((*energies)[k] + constant, k);
    }
    s.frequency = 1;
    result.solutions.push_back(std::move(s));
  }
  if (answer != nullptr) {
    const auto time = answer->FindMember("execution_time");
    if (time != answer->MemberEnd() && time->value.IsUint64()) {
      result.timing.execution_time = time->value.GetUint64();
    }
    const auto averaged = answer->FindMember("averaged_energy");
    if (averaged != answer->MemberEnd() && averaged->value.IsDouble()) {
      result.averaged_energy = averaged->value.GetDouble() + constant;
    }
  }
  if (const rapidjson::Value* records = ArrayMember(answer, "averaged_spins")) {
    ReadRecords(*records, result.averaged_spins, [](const rapidjson::Value& v) {
      return v.IsDouble() ? v.GetDouble() : 0.0;
    });
  } else {
    result.averaged_spins.assign(static_cast<std::size_t>(kSide) * kSide, 0.0);
  }
  result.job_id = json::GetMemberOr(reply, "job_id", std::string());
  result.status = json::GetMemberOr(reply, "status", 255);
  return result;
}

// ---- solve entries ---------------------------------------------------------------------

HitachiClient::Result HitachiClient::Send(std::pair<std::string, double> request,
                                          const std::vector<bool>& named, bool binary) const {
  const ParsedReply reply = PostSolve(std::move(request.first));
  Result result = ParseResult(reply, request.second, named, parameters.outputs);
  if (binary) {
    for (auto& s : result.solutions) {
      for (int& v : s.values) {
        if (v == -1) v = 0;
      }
    }
  }
  return result;
}

HitachiClient::Result HitachiClient::SolveImpl(const Poly<Binary, double>& poly) const {
  const Poly<Ising, double> ising = poly.ToIsing(true);
  return Send(ToJson(ising), NamedPoints(ising), true);
}
HitachiClient::Result HitachiClient::SolveImpl(const Poly<Binary, std::int32_t>& poly) const {
  return SolveImpl(Poly<Binary, double>(poly));
}
HitachiClient::Result HitachiClient::SolveImpl(const Poly<Ising, double>& poly) const {
  return Send(ToJson(poly), NamedPoints(poly), false);
}
HitachiClient::Result HitachiClient::SolveImpl(const Poly<Ising, std::int32_t>& poly) const {
  return Send(ToJson(poly), NamedPoints(poly), false);
}
HitachiClient::Result HitachiClient::SolveImpl(const QuboMatrix<double>& matrix,
                                               double constant) const {
  auto [ising, shift] = QuboToIsing(matrix, true);
  return Send(ToJson(ising, constant + shift), NamedPoints(ising), true);
}
HitachiClient::Result HitachiClient::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                               std::int32_t constant) const {
  QuboMatrix<double> real(matrix.size());
  for (std::size_t r = 0; r < matrix.size(); ++r) {
    for (std::size_t c = r; c < matrix.size(); ++c) real(r, c) = matrix(r, c);
  }
  return SolveImpl(real, static_cast<double>(constant));
}
HitachiClient::Result HitachiClient::SolveImpl(const IsingMatrix<double>& matrix,
                                               double constant) const {
  return Send(ToJson(matrix, constant), NamedPoints(matrix), false);
}
HitachiClient::Result HitachiClient::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                               std::int32_t constant) const {
  return Send(ToJson(matrix, constant), NamedPoints(matrix), false);
}

namespace hitachi {

bool SearchInterrupted() { return ::libsorn::utility::detail::Interrupted(); }

}  // namespace hitachi

}  // namespace libsorn::client
