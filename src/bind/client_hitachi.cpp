// The Python classes of the Hitachi client, registered through the shared
// client binding templates.

#include "bind/client_hitachi.hpp"

#include <string>

#include <pybind11/stl.h>

#include "bind/client_binder.hpp"
#include "client/hitachi/hitachi_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace hitachi_binding {
using client::ClientResult;
using client::HitachiClient;
using client::Timing;

namespace {

DocTable OutputsDocs() {
  DocTable t;
  t.Add("__class__", F("Control parameters for outputs."));
  t.Add("spins", F(""),
        F("A Boolean parameter that determines whther to output a spin array.\nAssumed "
          ":obj:`True` if no value is specified.\n\n:type: :obj:`bool`\n"));
  t.Add("energies", F(""),
        F("A Boolean parameter that determines whether to output energy values.\nAssumed "
          ":obj:`True` if no value is specified.\n\n:type: :obj:`bool`\n"));
  t.Add("execution_time", F(""),
        F("A Boolean parameter that determines whether to output the execution time (in "
          "nanoseconds).\nAssumed :obj:`False` if no value is specified.\n\n:type: :obj:`bool`\n"));
  t.Add("num_outputs", F(""),
        F("A parameter that specifies the number of outputs for spin and energy values.\nAll "
          "outputs are given if it is 0.\n\n:type: :obj:`int`\n"));
  return t;
}

DocTable ParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A parameter class for the Hitachi CMOS client."));
  t.Add("num_executions", F(""),
        F("Specifies the number of times annealing is performed.\nAn integer value between 1 and "
          "10 should be used.\nAssumed 1 if no value is specified.\n\n:type: :obj:`int`\n"));
  t.Add("temperature_num_steps", F(""),
        F("Specifies the number of steps in changing temperature.\nAn integer value between 1 "
          "and 100 should be specified.\nAssumed 10 if no value is specified.\n\n:type: "
          ":obj:`int`\n"));
  t.Add("temperature_step_length", F(""),
        F("Specifies the length of a temperature step.\nAn integer between 1 and 1000 should be "
          "specified.\nAssumed 100 if no value is specified.\n\n:type: :obj:`int`\n"));
  t.Add("temperature_initial", F(""),
        F("Initial temperature.\nA number between 0 and 3.402823e+38 should be specified.\n"
          "Assumed 10.0 if no value is specified.\n\n:type: :obj:`float`\n"));
  t.Add("temperature_target", F(""),
        F("Final temperature.\nA number between 0 and 3.402823e+38 should be specified.\nAssumed "
          "0.01 if no value is specified.\n\n:type: :obj:`float`\n"));
  t.Add("outputs", F(""),
        F("Control parameters for outputs.\n\n:type: "
          ":obj:`~tessary.client.HitachiClientParametersOutputs`\n"));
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
constexpr const char* kSolveExample = R"(
.. admonition:: Example

    .. code-block:: python

        from tessary import BinaryPoly, gen_symbols, Solver
        from tessary.client import HitachiClient

        gen = BinarySymbolGenerator()
        q = gen.array(512, 512)
        f = -2 * q[0][0] * q[1][1] - q[0][0] - q[1][1] + 1

        client = HitachiClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.parameters.temperature_num_steps = 10
        client.parameters.temperature_step_length = 100
        client.parameters.temperature_initial = 100.0
        client.parameters.temperature_target = 0.02

        result = client.solve(f)

    >>> f
    - 2 q_0 q_513 - q_0 - q_513 + 1
    >>> [f"energy = {s.energy}, q[0][0] = {s.values[0]}, q[1][1] = {s.values[513]}" for s in result]
    ['energy = -3.0, q[0][0] = 1, q[1][1] = 1']
)";

DocTable ClientDocs() {
  DocTable t;
  t.Add("__class__", F("A class for using Hitachi CMOS client."));
  t.Add("__init__", F(""), F(""));
  t.Add("url", F(""),
        F(std::string("Set or get the API URL for Hitachi CMOS client.\nSet to ") +
          HitachiClient::kCloudUrl + "/ by default.\n\n:type: :obj:`str`\n"));
  t.Add("token", F(""), F("Set or get the API token.\n\n:type: :obj:`str`\n"));
  t.Add("proxy", F(""), F("Set or get the address of proxy server.\n\n:type: :obj:`str`\n"));
  // Both dump settings carry the same text.
  const char* dump = "Set or get the file path to save request data. The default value is an "
                     "empty string, so saving is disabled.\n\n:type: :obj:`str`\n";
  t.Add("write_request_data", F(""), F(dump));
  t.Add("write_response_data", F(""), F(dump));
  t.Add("parameters", F(""),
        F("The parameters of the Hitachi CMOS client.\n\n:type: "
          ":obj:`~tessary.client.HitachiClientParameters`\n"));
  t.Add("version", F(""),
        F("Get the API version string of the Hitachi CMOS annealing machine.\n\n:type: "
          ":obj:`str`\n"));
  t.Add("num_bits", F(""), F("The maximum number of available variables.\n\n:type: :obj:`int`\n"));
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(kSolveOverloads + BulletedSolveArgsDoc("HitachiClient") + kSolveExample));
  return t;
}

DocTable ResultDocs() {
  DocTable t;
  t.Add("__class__", F("A class that provides information about the execution results obtained "
                       "by :obj:`~tessary.client.HitachiClient`."));
  t.Add("status", F(""), F("The status of Web API execution result.\n\n:type: :obj:`int`\n"));
  t.Add("job_id", F(""), F("ID that identifies the job.\n\n:type: :obj:`str`\n"));
  t.Add("timing", F(""),
        F("Provides the timing-related information.\n\n:type: "
          ":obj:`~tessary.client.HitachiClientResultTiming`\n"));
  AddResultSequenceDocs(t);
  return t;
}

DocTable TimingDocs() {
  DocTable t;
  t.Add("__class__",
        F("A class that provides various types of execution time-related information."));
  t.Add("execution_time", F(""), F("Execution time in nanoseconds.\n\n:type: obj:`int`\n"));
  t.Add("__call__", F(""), F(""));
  return t;
}

}  // namespace
}  // namespace hitachi_binding

void DeclareHitachiClient(py::module_& module, const std::string& name) {
  using namespace hitachi_binding;
  using Parameters = HitachiClient::Parameters;
  using Outputs = Parameters::Outputs;
  using Result = ClientResult<HitachiClient>;
  using HitachiTiming = Timing<HitachiClient>;

  InstallClientPythonHooks();
  DocTable outputs_docs = OutputsDocs(), parameters_docs = ParametersDocs(),
           client_docs = ClientDocs(), result_docs = ResultDocs(),
           solution_docs = ClientSolutionDocs(), timing_docs = TimingDocs();

  py::class_<Outputs> outputs(
      module,
      (name + "Parameters" + LastComponent("libsorn::client::HitachiClient::Parameters::Outputs"))
          .c_str(),
      outputs_docs.Lookup("__class__"), py::module_local());
  Setting(outputs, "spins", &Outputs::spins, &Outputs::set_spins, outputs_docs);
  Setting(outputs, "energies", &Outputs::energies, &Outputs::set_energies, outputs_docs);
  Setting(outputs, "execution_time", &Outputs::execution_time, &Outputs::set_execution_time,
          outputs_docs);
  Setting(outputs, "num_outputs", &Outputs::num_outputs, &Outputs::set_num_outputs, outputs_docs);

  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::HitachiClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  Setting(parameters, "num_executions", &Parameters::num_executions,
          &Parameters::set_num_executions, parameters_docs);
  Setting(parameters, "temperature_num_steps", &Parameters::temperature_num_steps,
          &Parameters::set_temperature_num_steps, parameters_docs);
  Setting(parameters, "temperature_step_length", &Parameters::temperature_step_length,
          &Parameters::set_temperature_step_length, parameters_docs);
  Setting(parameters, "temperature_initial", &Parameters::temperature_initial,
          &Parameters::set_temperature_initial, parameters_docs);
  Setting(parameters, "temperature_target", &Parameters::temperature_target,
          &Parameters::set_temperature_target, parameters_docs);
  parameters.def_property_readonly(
      "outputs", [](Parameters& p) -> Outputs& { return p.outputs; },
      py::return_value_policy::reference_internal, parameters_docs.Lookup("outputs"));

  py::class_<HitachiClient> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                                py::module_local());
  // The result class exists before `solve` is bound, so that a call that
  // matches no overload names it as Python knows it.
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  BindClientMethods(cls, client_docs);
  BindConnectionConstructor(cls);
  // The setters of the optional settings give back the text they were given.
  BindConnectionSettings(cls, kConnectionSettings, client_docs,
                         {"proxy", "write_request_data", "write_response_data"});
  cls.def_property_readonly(
      "parameters", [](HitachiClient& c) -> Parameters& { return c.parameters; },
      py::return_value_policy::reference_internal, client_docs.Lookup("parameters"));

  // The members every client result shares come first, this service's own after them.
  BindClientResultMethods(result, result_docs);
  result.def_property_readonly(
      "job_id", [](const Result& r) { return r.job_id; }, result_docs.Lookup("job_id"));
  result.def_property_readonly(
      "status", [](const Result& r) { return r.status; }, result_docs.Lookup("status"));
  DeclareClientSolution(module, solution_docs);

  py::class_<HitachiTiming> timing(module, (name + "ResultTiming").c_str(),
                                   timing_docs.Lookup("__class__"), py::module_local());
  timing.def("__call__", [](const HitachiTiming& t) { return t(); });
  timing.def_property_readonly(
      "execution_time", [](const HitachiTiming& t) { return t.execution_time; },
      timing_docs.Lookup("execution_time"));
}

}  // namespace libsorn::bind
