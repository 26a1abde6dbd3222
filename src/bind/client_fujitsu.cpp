// The Python classes of the Digital Annealer clients: one registration
// template over the client type, the parameter classes generated from their
// field tables.

#include "bind/client_fujitsu.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <pybind11/stl.h>

#include "bind/client_binder.hpp"
#include "client/doc_table.hpp"
#include "client/fujitsu/fujitsu_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
using namespace client::fujitsu;
using client::ClientResult;
using client::Timing;

namespace {

constexpr const char* kModule = ":obj:`~tessary.client.";

std::string Ref(const std::string& name) { return kModule + name + "`"; }

// ---- parameter docstrings ---------------------------------------------------------------

enum class Kind { kPT, kStandard, kExpert, kMixed };

template <class Params>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<Params, DAPTSolverClientParameters> ||
                std::is_same_v<Params, DA2PTSolverClientParameters>) {
    return Kind::kPT;
  } else if constexpr (Params::kExpertMode == ExpertMode::kFalse) {
    return Kind::kStandard;
  } else if constexpr (Params::kExpertMode == ExpertMode::kTrue) {
    return Kind::kExpert;
  } else {
    return Kind::kMixed;
  }
}

// What the texts of one parameter class depend on.
struct ParamsDocContext {
  Kind kind;
  int generation;
  std::string params;  // Python class name
  std::string client;  // Python client class name

  std::string Member(const char* name) const { return Ref(params + "." + name); }
  // The line of the DA2 expert kind's schedule settings.
  std::string ExpertLine() const {
    return kind == Kind::kExpert && generation == 1
               ? "Enabled only when " + Member("expert_mode") + " is set to :obj:`True`.\n"
               : std::string();
  }
};

std::string Quoted(const char* text) { return std::string("\\\"") + text + "\\\""; }

std::string SolutionModeDoc(const ParamsDocContext& c) {
  return "Specifies how solutions are returned.\nCan be set to " + Quoted("COMPLETE") + " or " +
         Quoted("QUICK") + ". " + Quoted("COMPLETE") +
         " is set as the default if no value is specified.\n\n"
         "* COMPLETE: Returns all results obtained by the number of annealing specified by " +
         c.Member(c.kind == Kind::kPT ? "number_replicas" : "number_runs") +
         ", but combines the same results into one and returns with the total number of "
         "occurrence as ``frequency``.\n* QUICK: Returns one result with the lowerst energy.\n\n"
         ":type: :obj:`str`\n";
}

std::string GuidanceConfigDoc(const ParamsDocContext& c) {
  const std::string token(64, 'x');
  return "Specifies the initial values of variables.\n"
         "The initial configuration of the variables are expressed in terms of a dictionary. "
         "The key is the index of a variable in the string form, and the corresponding value is "
         "the initial value of the variable expressed as :obj:`True` or :obj:`False`.\n\n"
         ":type: :obj:`dict`\n\n"
         ".. admonition:: Example\n\n"
         "    .. code-block:: python\n\n"
         "        from tessary import BinarySymbolGenerator\n"
         "        from tessary.client import " + c.client + "\n\n"
         "        gen = BinarySymbolGenerator()\n"
         "        q = gen.array(3)\n"
         "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1\n\n"
         "        client = " + c.client + "()\n"
         "        client.token = \"" + token + "\"\n"
         "        client.parameters.number_iterations = 1000000\n"
         "        client.parameters.guidance_config = {\"0\": True, \"2\": False}\n\n"
         "        result = client.solve(f)\n\n"
         "    >>> f\n"
         "    2 q_0 q_1 - q_0 - q_2 + 1\n"
         "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
         "    ['energy = -1.0, q = [1. 0. 1.]', 'energy = 1.0, q = [0. 0. 0.]']\n\n"
         "Note:\n"
         "    Modifying each element of ``guidance_config`` by direct reference is not "
         "supported.\n"
         "    If you need to replace one or more elements, the entire dictionary needs to be "
         "redefined.\n\n"
         "    .. code-block:: python\n\n"
         "        client = " + c.client + "(token=\"" + token + "\")\n"
         "        client.parameters.guidance_config = {\"0\": True, \"1\": False}\n\n"
         "    >>> client.parameters.guidance_config\n"
         "    {'1': False, '0': True}\n"
         "    >>> client.parameters.guidance_config[\"0\"] = False  # Dictionary elements "
         "cannot be replaced by direct reference.\n"
         "    >>> client.parameters.guidance_config\n"
         "    {'1': False, '0': True}\n"
         "    >>> client.parameters.guidance_config = {\"0\": False, \"1\": True}  # Redefition "
         "of the entire dictionary can replace dictionary elements.\n"
         "    >>> client.parameters.guidance_config\n"
         "    {'1': True, '0': False}\n";
}

constexpr const char* kIntType = ":type: :obj:`int`";
constexpr const char* kFloatType = ":type: :obj:`float`";
constexpr const char* kStrType = ":type: :obj:`str`";

// Lines joined by line feeds, a blank line, the type line, and a final line
// feed unless `open` is false.
std::string Lines(const std::string& lines, const char* type, bool final_newline = true) {
  return lines + "\n" + type + (final_newline ? "\n" : "");
}

std::string NumberIterationsDoc(const ParamsDocContext& c) {
  std::string range = "Specified by an integer from 1 to 2,000,000,000.";
  if (c.generation == 0) {
    range = c.kind == Kind::kPT
                ? "An integer greater than or equal to 1 should be specified. If not specified, "
                  "100,000 is set as the default. It is recommended to set an integer greater "
                  "than 100,000."
            : c.kind == Kind::kStandard ? "Specified by an integer greater than or equal to 1."
                                        : "An integer greater than or equal to 1 should be "
                                          "specified.";
  }
  return Lines("Number of searchs in one annealing.\n" + range + "\n", kIntType);
}

std::string NumberRunsDoc(const ParamsDocContext& c) {
  const std::string head = "Number of repeats of annealing.\n";
  if (c.generation == 1) return Lines(head + "An integer from 16 to 128 be specified.\n", kIntType, false);
  if (c.kind != Kind::kStandard) {
    return Lines(head + "An integer greater than or equal to 1 should be specified.\n", kIntType,
                 false);
  }
  return Lines(head +
                   "Specified by an integer greater than or equal to 1. If not specified, set to "
                   "100 as the default.\nRecommended to set it to a value that is a multiple of "
                   "20 and is such that " +
                   c.Member("number_runs") + ":math:`\\times`" + c.Member("number_iterations") +
                   " being greater than or equal to 100,000.\n",
               kIntType);
}

std::string NumberReplicasDoc(const ParamsDocContext& c) {
  return Lines(std::string("Number of replicas.\nThis is the number of annealing performed in "
                           "parallel at different initialized temperatures.\n") +
                   (c.generation == 0
                        ? "An integer greater than or equal to 1 should be specified. If not "
                          "specified, it is set to 100 as the default. The recommended value is "
                          "100. A value that is a multiple of 20 is recommended.\n"
                        : "It is specified by an integer from 26 to 128.\n"),
               kIntType);
}

std::string OffsetIncreaseRateDoc(const ParamsDocContext& c) {
  const std::string head = "Cumulative energy increment when no new state is selected.\n";
  if (c.kind == Kind::kPT) {
    return c.generation == 0
               ? Lines(head + "An integer greater than or equal to 0 should be specified. If not "
                              "specified, 1000 is set as the default value.\n",
                       kIntType, false)
               : Lines(head + "If not specified, it is automatically adjusted.\nIt is specified "
                              "by a value from 0 to 2,000,000,000. Automatic adjustment is "
                              "recommended.\n",
                       kFloatType, false);
  }
  return c.generation == 0
             ? Lines(head + "An integer greater than or equal to 0 should be specified.\n",
                     kIntType, false)
             : Lines(head + "A value between 0 and 2,000,000,000 should be specified.\n" +
                         c.ExpertLine(),
                     kFloatType, false);
}

std::string MaximumReplicaTemperatureDoc(const ParamsDocContext&) {
  return Lines("Maximum temperature to set for each replica.\nIf not specified, it is "
               "automatically adjusted.\nA number greater than or equal to 0 should be specified. "
               "Automatic adjustment is recommended.\n",
               kFloatType);
}

std::string ExpertModeDoc(const ParamsDocContext&) {
  return Lines("Boolean value for whether to set the expert mode.\nSpecify :obj:`True` or "
               ":obj:`False` to enable or disable Scaling and Rounding and the ability to "
               "manually set various parameters (Parameter Setting). Set to :obj:`False` as the "
               "default.\n\n* :obj:`True`: Scaling and Rounding are disabled, and Parameter "
               "Setting is enabled.\n* :obj:`False`: Scaling and Rounding are enabled, and "
               "Parameter Setting is disabled.\n",
               ":type: :obj:`bool`");
}

std::string NoiseModelDoc(const ParamsDocContext&) {
  return Lines("Method of judging state transition.\nSpecified from " + Quoted("METROPOLIS") +
                   " or " + Quoted("GIBBS") + ". If not specified, set to " +
                   Quoted("METROPOLIS") + " as the default.\nMETROPOLIS is recommended.\n",
               kStrType);
}

std::string TemperatureDecayDoc(const ParamsDocContext& c) {
  return Lines("Annealing temperature decay rate.\n" + c.ExpertLine(), kFloatType);
}

std::string TemperatureIntervalDoc(const ParamsDocContext& c) {
  return Lines(std::string("Interval of temperature change during annealing.\nAn integer greater "
                           "than or equal to 1 should be specified.") +
                   (c.generation == 0 ? " If not specified, it is set to 100 as the default."
                                      : "") +
                   "\n" + c.ExpertLine(),
               kIntType);
}

std::string TemperatureStartDoc(const ParamsDocContext& c) {
  return Lines(std::string("Start temperature of annealing.\n") +
                   (c.generation == 0 ? "A number" : "A value") +
                   " greater than or equal to 0 should be specified.\n" + c.ExpertLine(),
               kFloatType);
}

std::string TemperatureModeDoc(const ParamsDocContext& c) {
  return Lines("Model of annealing temperature change.\nSpecified from " + Quoted("EXPONENTIAL") +
                   ", " + Quoted("INVERSE") + ", or " + Quoted("INVERSE_ROOT") +
                   ". If not specified, " + Quoted("EXPONENTIAL") + " is set as the default.\n" +
                   c.ExpertLine(),
               kStrType);
}

std::string ParameterDoc(const ParamsDocContext& c, std::string_view name) {
  using Doc = std::string (*)(const ParamsDocContext&);
  static constexpr std::pair<std::string_view, Doc> kDocs[] = {
      {"solution_mode", SolutionModeDoc},
      {"number_iterations", NumberIterationsDoc},
      {"guidance_config", GuidanceConfigDoc},
      {"number_replicas", NumberReplicasDoc},
      {"number_runs", NumberRunsDoc},
      {"offset_increase_rate", OffsetIncreaseRateDoc},
      {"maximum_replica_temperature", MaximumReplicaTemperatureDoc},
      {"expert_mode", ExpertModeDoc},
      {"noise_model", NoiseModelDoc},
      {"temperature_decay", TemperatureDecayDoc},
      {"temperature_interval", TemperatureIntervalDoc},
      {"temperature_start", TemperatureStartDoc},
      {"temperature_mode", TemperatureModeDoc}};
  for (const auto& [key, doc] : kDocs) {
    if (key == name) return doc(c);
  }
  throw std::logic_error("no docstring for a parameter");
}

template <class Params>
DocTable ParameterDocs(const ParamsDocContext& c) {
  DocTable t;
  t.Add("__class__", F("A class that handles the parameters of " + Ref(c.client) + "."));
  for (const char* name : Params::kProperties) t.Add(name, F(""), F(ParameterDoc(c, name)));
  return t;
}

// ---- parameter properties -----------------------------------------------------------------

// A 32-bit float setting takes any finite number that a float holds.
float ToFloatSetting(const char* name, double value) {
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
    throw std::invalid_argument(std::string(name) +
                                " must be a finite number within the 32-bit float range");
  }
  return static_cast<float>(value);
}

template <class Params, class T>
void BindField(py::class_<Params>& cls, const Field<Params, T>& field, DocTable& docs) {
  const auto slot = field.slot;
  const char* name = field.name;
  if constexpr (std::is_enum_v<T>) {
    Setting(
        cls, name,
        [slot](const Params& p) -> std::optional<std::string> {
          if (!(p.*slot)) return std::nullopt;
          return std::string(EnumText(*(p.*slot)));
        },
        [slot](Params& p, const std::string& text) { p.*slot = EnumFromAnyCase<T>(text); },
        docs);
  } else if constexpr (std::is_same_v<T, float>) {
    Setting(
        cls, name,
        [slot](const Params& p) -> std::optional<double> {
          if (!(p.*slot)) return std::nullopt;
          return static_cast<double>(*(p.*slot));
        },
        [slot, name](Params& p, double value) { p.*slot = ToFloatSetting(name, value); }, docs);
  } else {
    Setting(
        cls, name, [slot](const Params& p) { return p.*slot; },
        [slot](Params& p, const T& value) { p.*slot = value; }, docs);
  }
}

template <class Params>
void DeclareFujitsuParameters(py::module_& module, const std::string& name,
                              const ParamsDocContext& context) {
  DocTable docs = ParameterDocs<Params>(context);
  py::class_<Params> cls(module, name.c_str(), docs.Lookup("__class__"), py::module_local());
  for (const char* property : Params::kProperties) {
    if (std::string_view(property) == "expert_mode") {
      cls.def_property_readonly(
          "expert_mode", [](const Params&) { return Params::kExpertMode == ExpertMode::kTrue; },
          docs.Lookup("expert_mode"));
      continue;
    }
    ForEachField<Params>([&](const auto& field) {
      if (std::string_view(field.name) == property) BindField(cls, field, docs);
    });
  }
}

// ---- client, result and timing docstrings ------------------------------------------------

struct ClientDocTables {
  DocTable client, result, solution, detailed, timing;
};

ClientDocTables MakeClientDocTables(const std::string& name, const std::string& display,
                                    const std::string& default_url) {
  const std::string client_ref = Ref(name);
  ClientDocTables d;
  d.client.Add("__class__", F("A class for using " + display + "."));
  d.client.Add("__init__", F(""));
  d.client.Add("url", F(""),
               F("The end point url for " + display + ".\n\n    * " + default_url +
                 "\n\n:type: :obj:`str`\n"));
  d.client.Add("proxy", F(""),
               F("The address of a proxy server.\nThe address of proxy server can be set or read "
                 "from this attribute.\n\n:type: :obj:`str`\n"));
  const std::string dump_doc =
      "Set or get the file path to save request data. The default value is an empty string, so "
      "saving is disabled.\n\n:type: :obj:`str`\n";
  d.client.Add("write_request_data", F(""), F(dump_doc));
  d.client.Add("write_response_data", F(""), F(dump_doc));
  d.client.Add("token", F(""), F("Authentication token for " + display + ".\n\n:type: :obj:`str`\n"));
  d.client.Add("parameters", F(""),
               F("The parameters of " + client_ref + ".\n\n:type: " + Ref(name + "Parameters")));
  d.client.Add("version", F(""),
               F("Get the API version string of the Fujitsu Digital Annealer.\n\n:type: :obj:`str`"));
  d.client.Add("num_bits", F(""),
               F("The number of available bits in " + client_ref + ".\n\n:type: :obj:`int`\n"));
  d.client.Add("solve", F(""), F(""));

  d.result.Add("__class__", F("A class that provides information about the execution results "
                              "obtained by " + client_ref + "."));
  d.result.Add("solver_input_parameters", F(""), F("Solver's set parameters and their values."));
  d.result.Add("status", F(""),
               F("The Status of the job in " + display +
                 ".\n``'Deleted'`` is output as the default behavior, since Tessary SDK posts "
                 "Delete request of the job after obtaining the results.\n\n:type: :obj:`str`\n"));
  d.result.Add("timing", F(""),
               F("Timing-related information about " + client_ref + ".\n\n:type: " +
                 Ref(name + "ResultTiming")));
  d.result.Add("solutions", F(""),
               F("A list of solutions.\nEach element in the list is a "
                 ":obj:`~tessary.client.ClientSolution` object.\nThe values of ``\"energy\"``, "
                 "``\"configuration\"``, and ``frequency\"`` of the QuboSolution of " + display +
                 " are mapped to :obj:`~tessary.client.ClientSolution.energy`, "
                 ":obj:`~tessary.client.ClientSolution.values`, and "
                 ":obj:`~tessary.client.ClientSolution.frequency` properties, respectively.\n\n"
                 ":type: :obj:`list`\n"));
  d.result.Add("annealing_time_ms", F(""),
               F("[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n"
                 ":type: :obj:`int`\n"));

  d.solution.Add("__class__", F("A class that provides infomation about the physical model "
                                "solution obtained by the client."));
  d.solution.Add("values", F(""),
                 F("A list of the values of variables for the solution.\nThe index of the list "
                   "corresponds to the index of the input variables.\n\n:type: :obj:`list`\n"));
  d.solution.Add("energy", F(""), F("The energy value of the solution.\n\n:type: :obj:`float`\n"));
  d.solution.Add("frequency", F(""), F("The number of identical solutions.\n\n:type: :obj:`int`\n"));

  d.detailed.Add("__class__", F("A class that handles extra timing-related infomation."));
  d.detailed.Add("anneal_time", F(""),
                 F("Hardware (Fujitsu Digital Annealer) processing time in milliseconds.\n\n"
                   ":type: :obj:`int`\n"));

  d.timing.Add("__class__", F("A class that provides time-related information about " +
                              client_ref + "."));
  d.timing.Add("cpu_time", F(""), F("CPU usage time in milliseconds.\n\n:type: :obj:`int`\n"));
  d.timing.Add("queue_time", F(""), F("Processing wait time in milliseconds.\n\n:type: :obj:`int`\n"));
  d.timing.Add("solve_time", F(""),
               F("The execution time of the " + display + " in milliseconds.\n\n:type: :obj:`int`\n"));
  d.timing.Add("total_elapsed_time", F(""),
               F("The total time spent to find the optimal solution in milliseconds.\n\n"
                 ":type: :obj:`int`\n"));
  d.timing.Add("detailed", F(""),
               F("Extra timing information.\n\n:type: " + Ref(name + "ResultTimingDetailed")));
  d.timing.Add("__call__", F(""));
  return d;
}

// ---- one kind -----------------------------------------------------------------------------------

template <class Client>
void DeclareFujitsuClient(py::module_& module, const std::string& name,
                          const std::string& display) {
  using Params = typename Client::ParametersType;
  using Result = ClientResult<Client>;
  using ClientTiming = Timing<Client>;
  using Detailed = typename ClientTiming::Detailed;

  InstallClientPythonHooks();
  ClientDocTables docs = MakeClientDocTables(name, display, Client().url());

  const std::string params_name = std::string("Fujitsu") + Params::kName;
  DeclareFujitsuParameters<Params>(
      module, params_name,
      ParamsDocContext{KindOf<Params>(), Client::kGenerationNumber, params_name, name});

  py::class_<Client> cls(module, name.c_str(), docs.client.Lookup("__class__"),
                         py::module_local());
  BindClientMethods(cls, docs.client);
  cls.def(py::init([](const std::string& token, const std::string& url, const std::string& proxy) {
            Client c;
            if (!token.empty()) c.set_token(token);
            if (!url.empty()) c.set_url(url);
            if (!proxy.empty()) c.set_proxy(proxy);
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = "");
  Setting(cls, "url", &Client::url, &Client::set_url, docs.client);
  Setting(cls, "token", &Client::token, &Client::set_token, docs.client);
  Setting(cls, "write_request_data", &Client::write_request_data,
          &Client::set_write_request_data, docs.client);
  Setting(cls, "write_response_data", &Client::write_response_data,
          &Client::set_write_response_data, docs.client);
  Setting(cls, "proxy", &Client::proxy, &Client::set_proxy, docs.client);
  cls.def_property_readonly(
      "parameters", [](Client& c) -> Params& { return c.parameters; },
      py::return_value_policy::reference_internal, docs.client.Lookup("parameters"));

  py::class_<Result> result(module, (name + "Result").c_str(), docs.result.Lookup("__class__"),
                            py::module_local());
  BindClientResultMethods(result, docs.result);
  result.def_property_readonly(
      "solver_input_parameters",
      [](const Result& r) {
        py::dict dict;
        for (const auto& [key, value] : r.solver_input_parameters) dict[py::str(key)] = py::str(value);
        return dict;
      },
      docs.result.Lookup("solver_input_parameters"));
  result.def_property(
      "status", [](const Result& r) { return std::string(EnumText(r.status)); },
      [](Result& r, const std::string& text) {
        // Any letter case names a status.
        const std::string upper = UpperAscii(text);
        for (const ResponseStatus status : {ResponseStatus::kDone, ResponseStatus::kDeleted}) {
          if (upper == UpperAscii(EnumText(status))) {
            r.status = status;
            return;
          }
        }
        throw std::out_of_range(kInvalidEnumKey);
      },
      docs.result.Lookup("status"));

  DeclareClientSolution(module, docs.solution);

  py::class_<Detailed> detailed(module, (name + "ResultTimingDetailed").c_str(),
                                docs.detailed.Lookup("__class__"), py::module_local());
  detailed.def_property_readonly(
      "anneal_time", [](const Detailed& d) { return d.anneal_time; },
      docs.detailed.Lookup("anneal_time"));

  py::class_<ClientTiming> timing(module, (name + "ResultTiming").c_str(),
                                  docs.timing.Lookup("__class__"), py::module_local());
  timing.def("__call__", [](const ClientTiming& t) { return t(); });
  timing.def_property_readonly(
      "cpu_time", [](const ClientTiming& t) { return t.cpu_time; }, docs.timing.Lookup("cpu_time"));
  timing.def_property_readonly(
      "queue_time", [](const ClientTiming& t) { return t.queue_time; },
      docs.timing.Lookup("queue_time"));
  timing.def_property_readonly(
      "solve_time", [](const ClientTiming& t) { return t.solve_time; },
      docs.timing.Lookup("solve_time"));
  timing.def_property_readonly(
      "total_elapsed_time", [](const ClientTiming& t) { return t.total_elapsed_time; },
      docs.timing.Lookup("total_elapsed_time"));
  timing.def_property_readonly(
      "detailed", [](ClientTiming& t) -> Detailed& { return t.detailed; },
      py::return_value_policy::reference_internal, docs.timing.Lookup("detailed"));
}

}  // namespace

void DeclareFujitsuClients(py::module_& module, const std::string& prefix,
                           const std::string& suffix) {
  const auto name = [&](const char* kind) { return prefix + kind + suffix; };
  DeclareFujitsuClient<FujitsuDAPTSolverClient>(module, name("DAPTSolver"), "FujitsuDAPTSolver");
  DeclareFujitsuClient<FujitsuDA2PTSolverClient>(module, name("DA2PTSolver"),
                                                 "FujitsuDA2PTSolver");
  DeclareFujitsuClient<FujitsuDASolverExpertClient>(module, name("DASolverExpert"),
                                                    "FujitsuDASolver expert mode");
  DeclareFujitsuClient<FujitsuDA2SolverExpertClient>(module, name("DA2SolverExpert"),
                                                     "FujitsuDA2Solver expert mode");
  DeclareFujitsuClient<FujitsuDAMixedModeSolverClient>(module, name("DAMixedModeSolver"),
                                                       "FujitsuDAMixedModeSolver");
  DeclareFujitsuClient<FujitsuDA2MixedModeSolverClient>(module, name("DA2MixedModeSolver"),
                                                        "FujitsuDA2MixedModeSolver");
  DeclareFujitsuClient<FujitsuDASolverClient>(module, name("DASolver"), "FujitsuDASolver");
  DeclareFujitsuClient<FujitsuDA2SolverClient>(module, name("DA2Solver"), "FujitsuDA2Solver");
}

}  // namespace libsorn::bind
