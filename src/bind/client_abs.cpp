// The Python classes of the ABS client, registered through the shared client
// binding templates.

#include "bind/client_abs.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include "bind/client_binder.hpp"
#include "client/abs/abs_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace abs_binding {
using client::ABSClient;
using client::ClientResult;
using client::Timing;

namespace {

using ABSDocTables = std::tuple<DocTable, DocTable, DocTable, DocTable, DocTable>;

// Texts are keyed by the Python attribute name, and DeclareABSClient binds each setting under the
// same string, so a rename has to be made in both places. "__class__" holds the docstring of the
// class itself.
DocTable ParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A parameter class of ABS client."));
  // The limits quoted in these texts are prose only. Nothing here ties them to the setters of
  // Parameters, so a changed range has to be repeated by hand.
  t.Add("timeout", F(""),
        F("Set the timeout in seconds.\nAn integer value ranging between 1 to 100 can be set."
          "\n\n:type: :obj:`int`\n"));
  t.Add("target_energy", F(""), F("Set the target energy.\n\n:type: :obj:`float`\n"));
  t.Add("word_size", F(""),
        F("Set the word size of the QUBO matrix elements.\n16, 32 or 64 can be set.\n\n"
          ":type: :obj:`int`\n"));
  t.Add("arithmetic_precision", F(""),
        F("Set the arithmetic precision of the ABS solver.\n32 or 64 can be set.\n\n"
          ":type: :obj:`int`\n"));
  t.Add("scale", F(""),
        F("Specifies whether to scale the model.\nIt is recommended to set it to :obj:`True` "
          "only when all elements of the model are integers.\n\n:type: :obj:`bool`\n"));
  return t;
}

// ClientSolveDoc pastes this unchanged into a Python code block, between the model and the line
// `result = client.solve(f)`. It must therefore define `client`, keep the eight-space indent and
// end with a newline.
constexpr const char* kSolveSetup =
    "        client = ABSClient(url=\"https://abs.example\", user_name=\"user\", "
    "password=\"secret\")\n"
    "        client.parameters.timeout = 1  # one second of solver run time\n";

// The expected output follows from the example model 2 q0 q1 - q0 - q2 + 1: at q = (1, 0, 1) it
// gives 0 - 1 - 1 + 1 = -1. A change to the model in ClientSolveDoc changes this line too.
constexpr const char* kSolveDoctest = R"(    >>> [f"energy = {s.energy}, q = {q.decode(s.values)}" for s in result]
    ['energy = -1.0, q = [1. 0. 1.]']
)";

DocTable ClientDocs() {
  DocTable t;
  t.Add("__class__", F("A class for using ABS client."));
  t.Add("version", F(""),
        F("Get the version string of the ABS QUBO solver client.\n\n:type: :obj:`str`\n"));
  t.Add("num_bits", F(""), F("The maximum number of available variables.\n\n:type: :obj:`int`\n"));
  // The signature is spelled out because AddClientMethods turns generated signatures off for
  // `solve` and gives this text to its first overload alone. The setup is passed in full, since
  // the two-argument ClientSolveDoc would write a constructor call without credentials.
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(ClientSolveDoc("ABSClient", kSolveSetup, kSolveDoctest)));
  t.Add("__init__", F(""));
  // Built from the constant, so the documented default follows kDefaultUrl when that changes.
  t.Add("url", F(""),
        F(std::string("Set or get the API URL for ABS client.\nSet to ") + ABSClient::kDefaultUrl +
          " by default.\n\n:type: :obj:`str`\n"));
  t.Add("write_request_data", F(""),
        F("Set or get the file path to save request data. Saving is disabled while it is "
          "unset or empty.\n\n:type: :obj:`str`\n"));
  t.Add("write_response_data", F(""),
        F("Set or get the file path to save response data. Saving is disabled while it is "
          "unset or empty.\n\n:type: :obj:`str`\n"));
  t.Add("user_name", F(""), F("Set or get the user name of the account.\n\n:type: :obj:`str`\n"));
  t.Add("password", F(""), F("Set or get the password of the account.\n\n:type: :obj:`str`\n"));
  t.Add("proxy", F(""), F("Set or get the address of proxy server.\n\n:type: :obj:`str`\n"));
  t.Add("parameters", F(""),
        F("Obtains the parameter class of :obj:`~tessary.client.ABSClient`.\n\n"
          ":type: :class:`~tessary.client.ABSClientParameters`\n"));
  return t;
}

// Starts from the table shared by the clients, which already covers the class, `timing`,
// `solutions` and `annealing_time_ms`, and adds the two flags found only in this client's table.
DocTable ResultDocs() {
  DocTable t = ClientResultDocs("ABSClient");
  t.Add("one_hot_row", F(""),
        F("Whether row-by-row one-hot constraints were detected.\n\n:type: :obj:`bool`\n"));
  t.Add("one_hot_column", F(""),
        F("Whether column-by-column one-hot constraints were detected.\n\n"
          ":type: :obj:`bool`\n"));
  return t;
}

DocTable TimingDocs() {
  DocTable t;
  t.Add("__class__",
        F("A class that provides various types of execution time-related information."));
  t.Add("__call__", F(""));
  // Times in this table are in seconds, while `annealing_time_ms` of the result is documented in
  // milliseconds.
  t.Add("actual_time", F(""),
        F("Annealing execution time in seconds.\n\n:type: :obj:`float`\n"));
  t.Add("specified_time", F(""),
        F("The timeout specified in the parameters, in seconds.\n\n:type: :obj:`float`\n"));
  t.Add("time_to_solution", F(""),
        F("The time at which the solutions were found, in seconds.\n\n:type: :obj:`float`\n"));
  return t;
}

// Parameters, client, result, solution, timing.
ABSDocTables MakeABSClientDocs() {
  // The order must match the structured binding in DeclareABSClient. All five tables have the same
  // type, so a swap would still compile and put the wrong texts on the classes.
  return {ParametersDocs(), ClientDocs(), ResultDocs(), ClientSolutionDocs(), TimingDocs()};
}

}  // namespace
}  // namespace abs_binding

// Works in two passes: first every class is declared, then members are added. pybind11 writes a
// function's signature when it is bound, so a class declared later would appear there under its
// C++ name.
void DeclareABSClient(py::module_& module, const std::string& name) {
  using namespace abs_binding;
  using Parameters = ABSClient::Parameters;
  using Result = ClientResult<ABSClient>;
  using ABSTiming = Timing<ABSClient>;

  // Routes client warnings, interrupt checks and KeyboardInterrupt translation to Python. Only the
  // first call has an effect, so each client can make it.
  InstallClientPythonHooks();
  // The five names bound next are references into `tables`, which has to stay alive until the last
  // Lookup below.
  ABSDocTables tables = MakeABSClientDocs();
  auto& [parameters_docs, client_docs, result_docs, solution_docs, timing_docs] = tables;

  // LastComponent cuts the qualified name down to "Parameters", so the name "ABSClient" gives
  // "ABSClientParameters", the class that the documentation links to.
  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::ABSClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  py::class_<ABSClient> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                            py::module_local());
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  // Has no effect if another client has already registered ClientSolution: a shared counter lets
  // only the first call through, and that call's texts are the ones kept.
  DeclareClientSolution(module, solution_docs);
  py::class_<ABSTiming> timing(module, (name + "ResultTiming").c_str(),
                               timing_docs.Lookup("__class__"), py::module_local());

  // Parameters. The timeout is taken as a signed number, so that a negative
  // one is refused with the range message rather than wrapped.
  Setting(parameters, "timeout", &Parameters::timeout, &Parameters::set_timeout,
          parameters_docs);
  Setting(parameters, "target_energy", &Parameters::target_energy,
          &Parameters::set_target_energy, parameters_docs);
  Setting(parameters, "word_size", &Parameters::word_size, &Parameters::set_word_size,
          parameters_docs);
  Setting(parameters, "arithmetic_precision", &Parameters::arithmetic_precision,
          &Parameters::set_arithmetic_precision, parameters_docs);
  Setting(parameters, "scale", &Parameters::scale, &Parameters::set_scale, parameters_docs);

  // The client.
  BindClientMethods(cls, client_docs);
  // An empty argument means "not given": its setter is skipped and the new client keeps its own
  // initial value. ABSClient(user_name="u") thus calls set_user_name alone and leaves the URL at
  // its default.
  cls.def(py::init([](const std::string& url, const std::string& user_name,
                      const std::string& password, const std::string& proxy) {
            ABSClient c;
            if (!url.empty()) c.set_url(url);
            if (!user_name.empty()) c.set_user_name(user_name);
            if (!password.empty()) c.set_password(password);
            if (!proxy.empty()) c.set_proxy(proxy);
            return c;
          }),
          py::arg("url") = "", py::arg("user_name") = "", py::arg("password") = "",
          py::arg("proxy") = "");
  BindConnectionSettings(cls, std::array{"url", "write_request_data", "write_response_data"},
                         client_docs);
  Setting(cls, "user_name", &ABSClient::user_name, &ABSClient::set_user_name, client_docs);
  Setting(cls, "password", &ABSClient::password, &ABSClient::set_password, client_docs);
  Setting(cls, "proxy", &ABSClient::proxy, &ABSClient::set_proxy, client_docs);
  // The explicit reference return type matters. A deduced type would return a copy, and
  // `client.parameters.timeout = 1` would then change a temporary. Read-only here bars replacing
  // the object, not changing its settings.
  ReadOnlyProperty(
      cls, "parameters", [](ABSClient& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));

  // The result.
  BindClientResultMethods(result, result_docs);
  ReadOnlyProperty(
      result, "one_hot_row", [](const Result& r) { return r.one_hot_row; },
      result_docs.Lookup("one_hot_row"));
  ReadOnlyProperty(
      result, "one_hot_column", [](const Result& r) { return r.one_hot_column; },
      result_docs.Lookup("one_hot_column"));

  // Timing.
  Def(timing, "__call__", [](const ABSTiming& t) { return t(); });
  // The three times are read from the object at each access and are bound without setters, so
  // Python code cannot alter them.
  ReadOnlyProperty(
      timing, "actual_time", [](const ABSTiming& t) { return t.actual_time; },
      timing_docs.Lookup("actual_time"));
  ReadOnlyProperty(
      timing, "specified_time", [](const ABSTiming& t) { return t.specified_time; },
      timing_docs.Lookup("specified_time"));
  ReadOnlyProperty(
      timing, "time_to_solution", [](const ABSTiming& t) { return t.time_to_solution; },
      timing_docs.Lookup("time_to_solution"));
}

}  // namespace libsorn::bind
