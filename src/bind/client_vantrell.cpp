// The Python classes of the Vantrell client, registered through the shared
// client binding templates.

#include "bind/client_vantrell.hpp"

#include "bind/client_binder.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include <pybind11/stl.h>

#include "client/client.hpp"
#include "client/doc_table.hpp"
#include "client/output_warning.hpp"
#include "client/utility/polling.hpp"
#include "client/vantrell/vantrell_client.hpp"
#include "core/blocking.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace vantrell_binding {
using client::ClientResult;
using client::ClientSolution;
using client::Timing;
using client::VantrellClient;

namespace {

// A reStructuredText hyperlink that ParametersDocs joins into the num_gpus and timeout texts. Both
// continue with a space after it, which keeps the closing underscore of the link apart from the
// punctuation that follows.
constexpr const char* kPricingLink = "`contract plan <https://vantrell.net/pricing>`_";
// Passed to Python as it stands by WarnObsolete, so reading and writing num_unit_steps give the
// same message.
constexpr const char* kObsoleteUnitSteps =
    "The 'num_unit_steps' parameter is obsolte and removed.";

// ---- names and docstrings ----------------------------------------------------

using VantrellDocTables =
    std::tuple<DocTable, DocTable, DocTable, DocTable, DocTable, DocTable, DocTable>;

// Each key is the Python name under which DeclareVantrellClient registers the member, so renaming
// a property means changing both places. The defaults quoted in the texts are prose and set
// nothing; when a default of the client changes, the sentence here has to be changed by hand.
DocTable OutputsDocs() {
  DocTable t;
  t.Add("__class__", F("Output control parameters of Vantrell Annealing Engine client."));
  t.Add("spins", F(""),
        F("Boolean value that determines whether to output a spin array.\nAssumed :obj:`True` "
          "if no value is set.\n\n:type: :obj:`bool`\n"));
  t.Add("energies", F(""),
        F("Boolean value that determines whether to output energy values of the solutions.\n"
          "Assumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n"));
  t.Add("sort", F(""),
        F("A Boolean value that determines whether the spin array and energies are sorted in "
          "ascending order of energy values.\nAssumed :obj:`True` if no value is set.\n\n"
          ":type: :obj:`bool`\n"));
  t.Add("duplicate", F(""),
        F("A Boolean value that determines whether to output solutions with the same energy "
          "value.\nAssumed :obj:`False` if no value is set.\n\n:type: :obj:`bool`\n"));
  t.Add("feasibilities", F(""),
        F("Boolean value that determines whether to output the feasibilities of the "
          "solutions.\nAssumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n"));
  t.Add("num_outputs", F(""),
        F("The number of outputs for spin arrays and energy values.\nAssumed 1 if no value is "
          "set. If set to 0, all spin arrays and energy values are output.\n\n"
          ":type: :obj:`int`\n"));
  return t;
}

// These texts describe what the user asks for before a run. The limits they name, such as 600000
// milliseconds for timeout, are not enforced by the table.
DocTable ParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A parameter class of Vantrell Tessary Annealing Engine clinet."));
  // The obsolete setting keeps an entry because DeclareVantrellClient still registers the property
  // and hands this table over with it.
  t.Add("num_unit_steps", F(""));
  // The first literal is wrapped in std::string because kPricingLink is a plain char pointer:
  // adding two pointers would not compile, while std::string + pointer + literal joins from left
  // to right.
  t.Add("num_gpus", F(""),
        F(std::string("The number of GPUs to be used for annealing.\nAssumed 1 if no value is "
                      "set. The maximum value available depends on the ") +
          kPricingLink + " , and 0 means the maximum number available.\n\n:type: :obj:`int`\n"));
  t.Add("timeout", F(""),
        F(std::string("Set the timeout in milliseconds.\nAn integer value ranging between 0 to "
                      "600000 can be set. The maximum value available depends on the ") +
          kPricingLink + " .\n\n:type: :obj:`int`\n"));
  t.Add("penalty_calibration", F(""),
        F("Boolean value that determines whether to automatically adjust the coefficients of "
          "the penalty functions of constraint objects.\nAssumed :obj:`True` if no value is "
          "set.\n\n:type: :obj:`bool`\n"));
  t.Add("outputs", F(""),
        F("Output control parameters.\n\n:type: "
          ":obj:`~tessary.client.VantrellClientParametersOutputs`"));
  return t;
}

// Covers the members bound by the shared helpers (solve, url, token and so on) as well as those
// bound directly in DeclareVantrellClient, since the one table is passed to all of them.
DocTable ClientDocs() {
  DocTable t;
  t.Add("__class__", F("A class for using Vantrell Tessary Annealing Engine client."));
  t.Add("version", F(""),
        F("Get the version string of the Tessary Annealing Engine.\n\n:type: :obj:`str`\n"));
  t.Add("num_bits", F(""),
        F("The maximum number of available variables.\n\n:type: :obj:`int`\n"));
  // The body comes from the shared ClientSolveDoc, which receives the class name and the client's
  // own sample lines. The sample sets timeout to 1000, which is one second because the setting
  // counts milliseconds.
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(ClientSolveDoc("VantrellClient",
                         "client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
                         "client.parameters.timeout = 1000  # timeout 1 second")));
  t.Add("__init__", F(""));
  // The default address is read from VantrellClient::kDefaultUrl, so the docstring follows the
  // constant when that changes.
  t.Add("url", F(""),
        F(std::string("Set or get the API URL for Vantrell Tessary Annealing Engine client.\n"
                      "Set to ") +
          VantrellClient::kDefaultUrl + " by default.\n\n:type: :obj:`str`\n"));
  t.Add("token", F(""), F("Set or get the API token.\n\n:type: :obj:`str`\n"));
  t.Add("proxy", F(""), F("Set or get the address of proxy server.\n\n:type: :obj:`str`\n"));
  t.Add("compression", F(""),
        F("Specifies whether to compress the transmitted data.\nAssumed :obj:`True` if no "
          "value is set.\n\n:type: :obj:`bool`\n"));
  t.Add("write_request_data", F(""),
        F("Set or get the file path to save request data. The default value is an empty "
          "string, so saving is disabled.\n\n:type: :obj:`str`\n"));
  t.Add("write_response_data", F(""),
        F("Set or get the file path to save response data. The default value is an empty "
          "string, so saving is disabled.\n\n:type: :obj:`str`\n"));
  t.Add("parameters", F(""),
        F("Obtains the parameter class of :obj:`~tessary.client.VantrellClient`.\n\n"
          ":type: :class:`~tessary.client.VantrellClientParameters`\n"));
  return t;
}

// Starts from the table that ClientResultDocs builds for the given class name and adds the two
// members that are registered here by hand, execution_parameters and feasibilities.
DocTable ResultDocs() {
  DocTable t = ClientResultDocs("VantrellClient");
  t.Add("execution_parameters", F(""),
        F("A class for the execution parameters of Vantrell Tessary Annealing Engine client."
          "\n\n:type: :obj:`~tessary.client.VantrellClientResultExecutionParameters`\n"));
  t.Add("feasibilities", F(""),
        F("A list of Boolean values \u200b\u200bthat indicate whether the corresponding "
          "solutions are feasible.\n\n:type: :obj:`list`\n"));
  return t;
}

DocTable TimingDocs() {
  DocTable t;
  t.Add("__class__",
        F("A class that provides various types of execution time-related information."));
  t.Add("__call__", F(""));
  t.Add("annealing_time", F(""),
        F("Annealing execution time in milliseconds.\n\n:type: :obj:`float`\n"));
  t.Add("queue_time", F(""),
        F("Queue wait time in milliseconds.\n\n:type: :obj:`float`\n        "));
  t.Add("cpu_time", F(""), F("CPU processing time in milliseconds.\n\n:type: :obj:`float`\n"));
  t.Add("time_stamps", F(""),
        F("A list of times at which solutions are found.\n\n:type: :obj:`list`\n"));
  return t;
}

// num_gpus, timeout, penalty_calibration and version also occur in the parameter or client tables
// with other texts. Here they describe the values of a finished run, which is why the classes do
// not share one table.
DocTable ExecutionParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A class that provides information about the execution parameters of "
                       "Vantrell Tessary Annealing Engine client."));
  t.Add("num_gpus", F(""),
        F("The number of GPUs used for annealing.\n\n:type: :obj:`int`\n"));
  t.Add("timeout", F(""), F("The timeout value.\n\n:type: :obj:`float`\n"));
  t.Add("num_iterations", F(""),
        F("The number of searches of solutions until timeout.\n\n:type: :obj:`int`\n"));
  t.Add("penalty_calibration", F(""),
        F("Boolean value that indicates whether the auto adjustment of the penalty "
          "coefficients was enabled.\n\n:type: :obj:`bool`\n"));
  t.Add("penalty_multipliers", F(""),
        F("A list of the values of the penalty coefficients used in the solution search.\n\n"
          ":type: :obj:`list`\n"));
  t.Add("version", F(""),
        F("Get the version string of the Tessary Annealing Engine.\nThe `token` must be set "
          "before calling this property in order to get the runtime version correctly.\n\n"
          ":type: :obj:`str`\n"));
  return t;
}

// Output control, parameters, client, result, solution, timing, execution
// parameters.
VantrellDocTables MakeVantrellDocTables() {
  // The order has to match the structured binding in DeclareVantrellClient. All seven elements
  // have the type DocTable, so two swapped entries would still compile and would silently give
  // classes each other's docstrings.
  return {OutputsDocs(),  ParametersDocs(), ClientDocs(),
          ResultDocs(),   ClientSolutionDocs(), TimingDocs(),
          ExecutionParametersDocs()};
}

// ---- Vantrell properties ------------------------------------------------------------

void WarnObsolete() {
  // PyErr_WarnEx returns -1 when the user's warning filters turn the warning into an error. The
  // Python exception is then already set, and throwing error_already_set carries it through the
  // C++ frames to the caller; returning normally would leave a pending error behind a valid
  // result.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, kObsoleteUnitSteps, 1) == -1) {
    throw py::error_already_set();
  }
}

}  // namespace
}  // namespace vantrell_binding

// The name is the prefix of the other class names: with VantrellClient the result class becomes
// VantrellClientResult and its timing class VantrellClientResultTiming. The docstrings above refer
// to classes by such full names, so another prefix would leave their cross-references pointing
// nowhere.
void DeclareVantrellClient(py::module_& module, const std::string& name) {
  using namespace vantrell_binding;
  using Parameters = VantrellClient::Parameters;
  using Outputs = Parameters::Outputs;
  using Result = ClientResult<VantrellClient>;
  using ExecutionParameters = Result::ExecutionParameters;

  // 1. Service messages become Python warnings; interrupted waits also
  // honour Python's pending signals and surface as KeyboardInterrupt.
  InstallClientPythonHooks();

  // 2.
  VantrellDocTables tables = MakeVantrellDocTables();
  // The names are references into `tables`, not copies, so `tables` has to stay in scope for as
  // long as the registrations below look texts up. The binding goes by position, in the order in
  // which MakeVantrellDocTables fills the tuple.
  auto& [outputs_docs, parameters_docs, client_docs, result_docs, solution_docs, timing_docs,
         execution_docs] = tables;

  // 3 to 8. The classes are made first, in registration order, so that every
  // signature names the Python classes; then their members are added.
  using VantrellTiming = Timing<VantrellClient>;
  // The joined name is a temporary string that lives until the end of this declaration, long
  // enough for the constructor that reads its c_str(). py::module_local() keeps the type
  // registration private to this extension module, so another pybind11 module may register the
  // same C++ type without a clash.
  py::class_<Outputs> outputs(
      module,
      (name + "Parameters" +
       LastComponent("libsorn::client::VantrellClient::Parameters::Outputs"))
          .c_str(),
      outputs_docs.Lookup("__class__"), py::module_local());
  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::VantrellClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  py::class_<VantrellClient> cls(module, name.c_str(), client_docs.Lookup("__class__"), py::module_local());
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"), py::module_local());
  // The solution class is shared between clients and therefore goes through a helper and takes no
  // name prefix. It is made here, before members are added to the result class, so that signatures
  // mentioning solutions show the Python name.
  DeclareClientSolution(module, solution_docs);
  py::class_<VantrellTiming> timing(module, (name + "ResultTiming").c_str(),
                                    timing_docs.Lookup("__class__"), py::module_local());
  // The nested class has no short name of its own here, so its suffix is cut from the qualified
  // C++ name and put after name + "Result".
  py::class_<ExecutionParameters> execution(
      module,
      (name + "Result" +
       LastComponent("libsorn::client::ClientResult<libsorn::client::VantrellClient>::"
                     "ExecutionParameters"))
          .c_str(),
      execution_docs.Lookup("__class__"), py::module_local());

  // Output controls.
  Setting(outputs, "spins", &Outputs::spins, &Outputs::set_spins, outputs_docs);
  Setting(outputs, "energies", &Outputs::energies, &Outputs::set_energies, outputs_docs);
  Setting(outputs, "sort", &Outputs::sort, &Outputs::set_sort, outputs_docs);
  Setting(outputs, "duplicate", &Outputs::duplicate, &Outputs::set_duplicate, outputs_docs);
  Setting(outputs, "feasibilities", &Outputs::feasibilities, &Outputs::set_feasibilities,
          outputs_docs);
  Setting(outputs, "num_outputs", &Outputs::num_outputs, &Outputs::set_num_outputs,
          outputs_docs);

  // Parameters.
  Setting(
      parameters, "num_unit_steps",
      [](const Parameters&) {
        // Reading warns and yields a fixed 0, and the setter below warns and drops the value it is
        // given. Scripts that still use the setting therefore keep running, unless their filters
        // turn warnings into errors, in which case WarnObsolete throws before the 0 is returned.
        WarnObsolete();
        return 0;
      },
      [](Parameters&, std::int32_t) { WarnObsolete(); }, parameters_docs);
  Setting(parameters, "num_gpus", &Parameters::num_gpus, &Parameters::set_num_gpus,
          parameters_docs);
  Setting(parameters, "timeout", &Parameters::timeout, &Parameters::set_timeout,
          parameters_docs);
  Setting(parameters, "penalty_calibration", &Parameters::penalty_calibration,
          &Parameters::set_penalty_calibration, parameters_docs);
  // The explicit return type matters: without it the lambda would deduce Outputs by value and hand
  // out a copy, and a change such as parameters.outputs.sort = False would be lost. Read-only
  // means that the outputs object cannot be replaced, not that its settings are fixed.
  ReadOnlyProperty(
      parameters, "outputs", [](Parameters& p) -> Outputs& { return p.outputs; },
      parameters_docs.Lookup("outputs"));

  // The client.
  BindClientMethods(cls, client_docs);
  BindConnectionConstructor(cls);
  // The connection settings are bound in two groups with compression between them, which gives the
  // registration order url, token, proxy, compression, write_request_data, write_response_data, as
  // in ClientDocs.
  BindConnectionSettings(cls, std::array{"url", "token", "proxy"}, client_docs);
  Setting(cls, "compression", &VantrellClient::compression, &VantrellClient::set_compression,
          client_docs);
  BindConnectionSettings(cls, std::array{"write_request_data", "write_response_data"},
                         client_docs);
  // Returns a reference for the same reason as `outputs` above: client.parameters.timeout = 1000
  // has to reach the parameters that this client holds. The client is taken as non-const so that
  // the reference can be written through.
  ReadOnlyProperty(
      cls, "parameters", [](VantrellClient& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));

  // The result.
  BindClientResultMethods(result, result_docs);
  ReadOnlyProperty(
      result, "execution_parameters",
      [](Result& r) -> ExecutionParameters& { return r.execution_parameters; },
      result_docs.Lookup("execution_parameters"));
  // The list is built anew on each read, so editing it in Python does not change the result
  // object, and code that reads many flags should keep the list in a variable.
  ReadOnlyProperty(
      result, "feasibilities",
      [](const Result& r) {
        py::list list;
        // The flags are read as char, which pybind11 would convert to one-character strings.
        // Comparing with 0 and wrapping in py::bool_ gives real Python booleans: flags 1, 0 become
        // [True, False].
        for (const char flag : r.feasibilities) list.append(py::bool_(flag != 0));
        return list;
      },
      result_docs.Lookup("feasibilities"));

  // Timing and execution parameters.
  Def(timing, "__call__", [](const VantrellTiming& t) { return t(); });
  ReadOnlyProperty(
      timing, "annealing_time", [](const VantrellTiming& t) { return t.annealing_time; },
      timing_docs.Lookup("annealing_time"));
  ReadOnlyProperty(
      timing, "queue_time", [](const VantrellTiming& t) { return t.queue_time; },
      timing_docs.Lookup("queue_time"));
  ReadOnlyProperty(
      timing, "cpu_time", [](const VantrellTiming& t) { return t.cpu_time; },
      timing_docs.Lookup("cpu_time"));
  // py::cast converts through pybind11/stl.h, which has to stay included for this to work. The
  // caller receives a separate Python object, and changing that leaves the timing object as it
  // was.
  ReadOnlyProperty(
      timing, "time_stamps", [](const VantrellTiming& t) { return py::cast(t.time_stamps); },
      timing_docs.Lookup("time_stamps"));

  ReadOnlyProperty(
      execution, "num_gpus", [](const ExecutionParameters& e) { return e.num_gpus; },
      execution_docs.Lookup("num_gpus"));
  ReadOnlyProperty(
      execution, "timeout", [](const ExecutionParameters& e) { return e.timeout; },
      execution_docs.Lookup("timeout"));
  ReadOnlyProperty(
      execution, "num_iterations", [](const ExecutionParameters& e) { return e.num_iterations; },
      execution_docs.Lookup("num_iterations"));
  ReadOnlyProperty(
      execution, "penalty_calibration", [](const ExecutionParameters& e) { return e.penalty_calibration; },
      execution_docs.Lookup("penalty_calibration"));
  // Converted in the same way as time_stamps, so the values read here are a snapshot that can be
  // changed without touching the execution parameters.
  ReadOnlyProperty(
      execution, "penalty_multipliers",
      [](const ExecutionParameters& e) { return py::cast(e.penalty_multipliers); },
      execution_docs.Lookup("penalty_multipliers"));
  ReadOnlyProperty(
      execution, "version", [](const ExecutionParameters& e) { return e.version; },
      execution_docs.Lookup("version"));
}

}  // namespace libsorn::bind
