// The Python classes of the NEC client, registered through the shared client
// binding templates.

#include "bind/client_nec.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "bind/client_binder.hpp"
#include "client/nec/nec_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace nec_binding {
using client::ClientResult;
using client::NECClient;
using client::Timing;

namespace {

using NECDocTables = std::tuple<DocTable, DocTable, DocTable, DocTable, DocTable, DocTable>;

// Builds the texts of the parameter class, keyed by Python attribute name. DeclareNECClient passes
// the same names to Setting together with this table, so a key and its bound name, such as
// "num_reads", must be spelled alike. The ranges and defaults in the texts are plain prose, so a
// change of a limit or default has to be carried over here by hand.
DocTable ParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A parameter class of NEC SAC service client."));
  t.Add("num_reads", F(""),
        F("The number of sampling.\nIt should be set to an integer value between 1 and 20. If "
          "it is not specified, the default value of 1 will be used.\n\n:type: :obj:`int`\n"));
  t.Add("num_results", F(""),
        F("The number of results to be returned.\nIf set to 1 or None, only the best result "
          "will be returned. If set to the same value as num_reads, all results well be "
          "returned.\n\n:type: :obj:`int`\n"));
  t.Add("num_sweeps", F(""),
        F("The number of sweeps in VA annealing.\nIt should be set to an integer value between "
          "1 and 100000. If it is not specified, the default value of 500 will be used.\n\n"
          ":type: :obj:`int`\n"));
  t.Add("beta_range", F(""),
        F("The beta parameter of VA in the form of [start, end, steps].\n\n:type: :obj:`list`\n"));
  t.Add("beta_list", F(""),
        F("The list of the beta values in each sweeps of VA.\n\n:type: :obj:`list[float]`\n"));
  t.Add("dense", F(""),
        F("The matrix mode of VA.\nIf set to `True`, VA will be executed in dense matrix mode. "
          "If set to `False`, it will be executed in sparse matrix mode. If set to `None`, "
          "matrix mode is automatically determined according to the density of QUBO.\n\n"
          ":type: :obj:`bool`\n"));
  // The two spellings named here are the ones SetVectorMode accepts and VectorModeText gives back,
  // so all three places change together.
  t.Add("vector_mode", F(""),
        F("The annealing mode of VA.\n`speed` or `accuracy` can be set. If set to `speed`, VA "
          "will be executed in speed priority mode. If set to `accuracy`, it will be executed "
          "in accuracy priority mode. If it is not specified, the default value is "
          "`accuracy`.\n\n:type: :obj:`str`\n"));
  t.Add("timeout", F(""), F("The timeout value of job execution.\n\n:type: :obj:`str`\n"));
  t.Add("ve_num", F(""), F("The number of VEs used in VA annealing.\n\n:type: :obj:`str`\n"));
  return t;
}

// The overloads and the example around the shared argument list.
constexpr const char* kSolveOverloads = R"(Solves a given polynomial or matrix model.

.. rubric:: Overloads:

* .. method:: solve(poly)
    :noindex:
* .. method:: solve(matrix, constant)
    :noindex:

)";
// Begins with a line break so that the directive starts on its own line after the argument list
// placed before it. The printed result can be checked by hand: with q = [1, 0, 1] the model 2 q_0
// q_1 - q_0 - q_2 + 1 gives 0 - 1 - 1 + 1 = -1, and every other assignment gives 0 or more.
constexpr const char* kSolveExample = R"(
.. admonition:: Example

    .. code-block:: python

        from tessary import BinarySymbolGenerator
        from tessary.client import NECClient

        gen = BinarySymbolGenerator()
        q = gen.array(3)
        f = 2 * q[0] * q[1] - q[0] - q[2] + 1  # BinaryPoly type input model

        client = NECClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"

        result = client.solve(f)

    >>> f
    2 q_0 q_1 - q_0 - q_2 + 1
    >>> [f"energy = {s.energy}, q = {q.decode(s.values)}" for s in result]
    ['energy = -1.0, q = [1. 0. 1.]']
)";

// Builds the texts of the client class. The cross-references spell out NECClient and
// NECClientParameters, while DeclareNECClient forms the registered names from its name argument.
// The links therefore resolve only when that argument is "NECClient".
DocTable ClientDocs() {
  DocTable t;
  t.Add("__class__", F("A class for using Vantrell Tessary Annealing Engine client."));
  t.Add("__init__", F(""));
  t.Add("token", F(""), F("Set or get the API token.\n\n:type: :obj:`str`\n"));
  t.Add("proxy", F(""), F("Set or get the address of proxy server.\n\n:type: :obj:`str`\n"));
  const char* dump = "Set or get the file path to save request data. The default value is an "
                     "empty string, so saving is disabled.\n\n:type: :obj:`str`\n";
  t.Add("write_request_data", F(""), F(dump));
  t.Add("write_response_data", F(""), F(dump));
  // One sentence pattern serves all five constraint kinds: "onehot" becomes the key "set_onehot",
  // the name that the matching KindSetting call uses. A new kind needs both an entry in this list
  // and a KindSetting call. The std::string wrapper is needed because two C string pointers cannot
  // be joined with +.
  for (const char* kind : {"onehot", "andzero", "orone", "maxone", "minmaxone"}) {
    t.Add(std::string("set_") + kind, F(""),
          F(std::string("Specifies whether to set the ") + kind +
            " constraint parameter of VA.\n\n:type: :obj:`list`\n"));
  }
  t.Add("parameters", F(""),
        F("Obtains the parameter class of :obj:`~tessary.client.NECClient`.\n\n"
          ":type: :class:`~tessary.client.NECClientParameters`\n"));
  t.Add("version", F(""),
        F("Get the version string of NEC Vector Annealing Service.\n\n:type: :obj:`str`\n"));
  t.Add("num_bits", F(""), F("The maximum number of available variables.\n\n:type: :obj:`int`\n"));
  // The argument list comes from the shared helper, which is told the client's name. The overload
  // summary goes before it and this client's own example after it.
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(kSolveOverloads + BulletedSolveArgsDoc("NECClient") + kSolveExample));
  return t;
}

// Builds the texts for one entry of the result's solution_info list. Its five member keys are each
// looked up by name in DeclareNECClient, so a new field needs an entry here and a property there.
DocTable SolutionInfoDocs() {
  DocTable t;
  t.Add("__class__", F("A class that provides information about a solution obtained by "
                       ":obj:`~tessary.client.NECClient`."));
  t.Add("constraint", F(""),
        F("The constraint satisfaction status of spins.\n\n:type: :obj:`bool`\n"));
  t.Add("energy", F(""), F("The energy value of the solution.\n\n:type: :obj:`float`\n"));
  t.Add("memory_usage", F(""), F("The memory usage of VA.\n\n:type: :obj:`float`\n"));
  t.Add("spin", F(""), F("The result of spins.\n\n:type: :obj:`list`\n"));
  t.Add("time", F(""), F("The calculation time of VA.\n\n:type: :obj:`float`\n"));
  return t;
}

// Builds the texts of the result class. The whole table goes to BindClientResultMethods, while
// "solution_info", which is bound for this client separately, is looked up directly in
// DeclareNECClient.
DocTable ResultDocs() {
  DocTable t;
  t.Add("__class__", F("A class that provides information about the execution results "
                       "obtained by :obj:`~tessary.client.NECClient`."));
  t.Add("timing", F(""),
        F("Provides the timing-related information.\n\n"
          ":type: :obj:`~tessary.client.NECClientResultTiming`\n"));
  t.Add("solutions", F(""),
        F("The list of solutions.\nEach element of the list is "
          ":obj:`~tessary.client.ClientSolution`.\n\n:type: :obj:`list`\n"));
  t.Add("annealing_time_ms", F(""),
        F("[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n"
          ":type: :obj:`int`\n"));
  t.Add("solution_info", F(""),
        F("The list of solutions with information on time, constraint satisfaction, memory "
          "usage.\n\n:type: :obj:`list`\n"));
  return t;
}

// Builds the texts of the timing class. The units differ between entries: "time" is a list in
// seconds, while the execution and total times are in milliseconds. A value of 0.05 in the list is
// thus on the same scale as 50 in execution_time.
DocTable TimingDocs() {
  DocTable t;
  t.Add("__class__",
        F("A class that provides various types of execution time-related information."));
  t.Add("annealing_time", F(""),
        F("Annealing execution time in milliseconds.\n\n:type: :obj:`float`\n"));
  t.Add("time", F(""),
        F("The list of times spent on calculations, measured in seconds.\n\n:type: "
          ":obj:`list`\n"));
  t.Add("execution_time", F(""),
        F("The time spent on the processing, measured in milliseconds.\n\n:type: "
          ":obj:`float`\n"));
  t.Add("total_time", F(""),
        F("The total time spent on network transmission, queueing, and execution, measured in "
          "milliseconds.\n\n:type: :obj:`float`\n"));
  t.Add("__call__", F(""));
  return t;
}

// Parameters, client, solution information, result, solution, timing.
NECDocTables MakeNECClientDocs() {
  // All six tables have the same type, so the compiler cannot notice two of them swapped. This
  // order must match the names in the structured binding in DeclareNECClient, or classes would get
  // each other's texts.
  return {ParametersDocs(), ClientDocs(),   SolutionInfoDocs(),
          ResultDocs(),     ClientSolutionDocs(), TimingDocs()};
}

using VectorMode = NECClient::Parameters::VectorMode;

// Gives the mode as text for Python, or no value while no mode has been set. Anything other than
// accuracy is reported as "speed", so a further enumerator would need its own case here.
std::optional<std::string> VectorModeText(const NECClient::Parameters& p) {
  if (!p.vector_mode()) return std::nullopt;
  return *p.vector_mode() == VectorMode::accuracy ? "accuracy" : "speed";
}

// Turns the text into the enumerator, matching it exactly and with regard to case: "speed" is
// accepted, "Speed" is not. A rejected text throws before the setter is called, so the earlier
// mode stays, and pybind11 raises the exception in Python as ValueError. No text brings the mode
// back to unset.
void SetVectorMode(NECClient::Parameters& p, const std::string& text) {
  if (text == "accuracy") {
    p.set_vector_mode(VectorMode::accuracy);
  } else if (text == "speed") {
    p.set_vector_mode(VectorMode::speed);
  } else {
    throw std::invalid_argument("Vector mode must be either \"speed\" or \"accuracy\"");
  }
}

// Exposes one constraint kind's switch as a readable and writable setting. The kind is a template
// argument, so both lambdas can use it without capturing anything. Each instance reads and writes
// its own kind through the client's shared kind_enabled and set_kind_enabled pair.
template <NECClient::Kind kKind>
void KindSetting(py::class_<NECClient>& cls, const char* name, DocTable& docs) {
  Setting(
      cls, name, [](const NECClient& c) { return c.kind_enabled(kKind); },
      [](NECClient& c, bool on) { c.set_kind_enabled(kKind, on); }, docs);
}

}  // namespace
}  // namespace nec_binding

// Registers everything in stages: hooks and texts, then the bare classes, then their members. A
// member whose signature uses a new class belongs after that class's declaration. With name
// "NECClient" the derived classes become NECClientSolutionInfo, NECClientResult and
// NECClientResultTiming.
void DeclareNECClient(py::module_& module, const std::string& name) {
  using namespace nec_binding;
  using Parameters = NECClient::Parameters;
  using Result = ClientResult<NECClient>;
  using Info = Result::SolutionInfo;
  using NECTiming = Timing<NECClient>;

  InstallClientPythonHooks();
  NECDocTables tables = MakeNECClientDocs();
  // The names are references into tables, which therefore has to be a named local that lives until
  // the last Lookup below.
  auto& [parameters_docs, client_docs, info_docs, result_docs, solution_docs, timing_docs] =
      tables;

  // The classes first, so that every signature names its Python classes.
  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::NECClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  // module_local keeps the type registration private to this extension module, so another pybind11
  // module may bind the same C++ type without a clash.
  py::class_<NECClient> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                            py::module_local());
  // The joined name is a temporary that lives until the end of this statement. That is long
  // enough, because class_ creates the Python type within its constructor.
  py::class_<Info> info(module, (name + "SolutionInfo").c_str(), info_docs.Lookup("__class__"),
                        py::module_local());
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  // No class handle is kept, since the class is shared between clients and may already exist.
  // Nothing below adds members to it.
  DeclareClientSolution(module, solution_docs);
  py::class_<NECTiming> timing(module, (name + "ResultTiming").c_str(),
                               timing_docs.Lookup("__class__"), py::module_local());

  // Parameters.
  Setting(parameters, "num_reads", &Parameters::num_reads, &Parameters::set_num_reads,
          parameters_docs);
  Setting(parameters, "num_results", &Parameters::num_results, &Parameters::set_num_results,
          parameters_docs);
  Setting(parameters, "num_sweeps", &Parameters::num_sweeps, &Parameters::set_num_sweeps,
          parameters_docs);
  Setting(parameters, "beta_range", &Parameters::beta_range, &Parameters::set_beta_range,
          parameters_docs);
  Setting(parameters, "beta_list", &Parameters::beta_list, &Parameters::set_beta_list,
          parameters_docs);
  Setting(parameters, "dense", &Parameters::dense, &Parameters::set_dense, parameters_docs);
  // Goes through the two text helpers instead of member functions, so Python sees strings and not
  // the C++ enumerator.
  Setting(parameters, "vector_mode", VectorModeText, SetVectorMode, parameters_docs);
  // Set from a 32-bit value, as the service documents it.
  Setting(
      parameters, "timeout", &Parameters::timeout,
      [](Parameters& p, std::int32_t value) { p.set_timeout(value); }, parameters_docs);
  Setting(parameters, "ve_num", &Parameters::ve_num, &Parameters::set_ve_num, parameters_docs);

  // The client.
  BindClientMethods(cls, client_docs);
  // An empty argument is not passed on, so the client keeps whatever value it was constructed
  // with. Giving only proxy thus leaves the token untouched. The client is returned by value, and
  // pybind11 moves it into the new Python object.
  cls.def(py::init([](const std::string& token, const std::string& proxy) {
            NECClient c;
            if (!token.empty()) c.set_token(token);
            if (!proxy.empty()) c.set_proxy(proxy);
            return c;
          }),
          py::arg("token") = "", py::arg("proxy") = "");
  // The token's setter gives back the text it was given.
  EchoingSetting(cls, "token", &NECClient::token, &NECClient::set_token, client_docs);
  // ClientDocs has no entry for this name, so its text is given directly and not looked up.
  Property(cls, "url", &NECClient::url, &NECClient::set_url, "");
  // Each name in the array is also a key of ClientDocs, from which its text is taken.
  BindConnectionSettings(cls, std::array{"proxy", "write_request_data", "write_response_data"},
                         client_docs);
  KindSetting<NECClient::kOneHot>(cls, "set_onehot", client_docs);
  KindSetting<NECClient::kAndZero>(cls, "set_andzero", client_docs);
  KindSetting<NECClient::kOrOne>(cls, "set_orone", client_docs);
  KindSetting<NECClient::kMaxOne>(cls, "set_maxone", client_docs);
  KindSetting<NECClient::kMinMaxOne>(cls, "set_minmaxone", client_docs);
  // The explicit reference return type matters: without it the lambda would return a copy, and
  // assignments such as client.parameters.num_reads = 5 would not reach the client.
  ReadOnlyProperty(
      cls, "parameters", [](NECClient& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));

  // Solution information.
  ReadOnlyProperty(
      info, "constraint", [](const Info& i) { return i.constraint; }, info_docs.Lookup("constraint"));
  ReadOnlyProperty(
      info, "energy", [](const Info& i) { return i.energy; }, info_docs.Lookup("energy"));
  ReadOnlyProperty(
      info, "memory_usage", [](const Info& i) { return i.memory_usage; },
      info_docs.Lookup("memory_usage"));
  // The conversion to a Python object happens inside the getter, on each read, and not when the
  // result is created.
  ReadOnlyProperty(
      info, "spin", [](const Info& i) { return py::cast(i.spin); }, info_docs.Lookup("spin"));
  ReadOnlyProperty(
      info, "time", [](const Info& i) { return i.time; }, info_docs.Lookup("time"));

  // The result.
  BindClientResultMethods(result, result_docs);
  // Takes the Python object itself because ViewList is given both the owner and the C++ list. The
  // cast to Result& refers to the object held by self, so the result is not copied on the way.
  ReadOnlyProperty(
      result, "solution_info",
      [](py::object self) { return ViewList(self, self.cast<Result&>().solution_info); },
      result_docs.Lookup("solution_info"));

  // Timing.
  Def(timing, "__call__", [](const NECTiming& t) { return t(); });
  // Converted on each read like spin above, while the two single durations below are returned
  // directly.
  ReadOnlyProperty(
      timing, "time", [](const NECTiming& t) { return py::cast(t.time); }, timing_docs.Lookup("time"));
  ReadOnlyProperty(
      timing, "execution_time", [](const NECTiming& t) { return t.execution_time; },
      timing_docs.Lookup("execution_time"));
  ReadOnlyProperty(
      timing, "total_time", [](const NECTiming& t) { return t.total_time; },
      timing_docs.Lookup("total_time"));
}

}  // namespace libsorn::bind
