// The Python classes of the Gurobi client, registered through the shared
// client binding templates.

#include "bind/client_gurobi.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <pybind11/stl.h>

#include "bind/client_binder.hpp"
#include "client/client.hpp"
#include "client/doc_table.hpp"
#include "client/gurobi/gurobi_client.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "core/quadratic_model.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace gurobi_binding {
using client::ClientResult;
using client::GurobiClient;
using client::Timing;

namespace {

// ---- docstrings ----------------------------------------------------------------------

// Parameters, client, result, solution, timing, status.
using GurobiDocTables = std::tuple<DocTable, DocTable, DocTable, DocTable, DocTable, DocTable>;

DocTable ParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A parameter class of Gurobi client."));
  t.Add("time_limit", F(""), F(TypedDoc("Set the time limit in seconds.", ":obj:`float`")));
  t.Add("tune_time_limit", F(""),
        F(TypedDoc("Set the time limit of tuning in seconds.", ":obj:`float`")));
  t.Add("prmfile", F(""), F(TypedDoc("Parameter file name.", ":obj:`str`")));
  t.Add("threads", F(""),
        F(TypedDoc("The number of threads to apply to parallel algorithms.\nAn integer value "
                "ranging between 0 (automatic setting) to NProc can be set.",
                ":obj:`int`")));
  t.Add("node_file_start", F(""),
        F(TypedDoc("The max amount of memory (GB) used to store nodes.\n    If exceed, a file to "
                "store nodes will be made.",
                ":obj:`float`")));
  t.Add("node_file_dir", F(""),
        F(TypedDoc("The path to directory where node file will be located.", ":obj:`str`")));
  t.Add("logfile", F(""), F(TypedDoc("The logfile name.", ":obj:`str`")));
  t.Add("mip_focus", F(""), F(TypedDoc("Strategy of optimization.", ":obj:`int`")));
  t.Add("heuristics", F(""),
        F(TypedDoc("The ratio of runtime devoted to heuristics.", ":obj:`double`")));
  t.Add("seed", F(""),
        F(TypedDoc("The random seed to give to the optimizer. If the value is out of the range "
                "that can be passed to the optimizer, a random value will be given as a seed.",
                ":obj:`int`")));
  t.Add("tune_file", F(""),
        F(TypedDoc("The path where to locate the output parameter file of tuning result.",
                ":obj:`str`")));
  return t;
}


constexpr const char* kTuneDoc = R"(Tune parameters for a given model.

.. rubric:: Overloads:

* .. method:: tune(poly)
     :noindex:

* .. method:: tune(matrix, constant)
     :noindex:

* .. method:: tune(model)
     :noindex:

Args:
    model (:obj:`~tessary.BinaryQuadraticModel`, :obj:`~tessary.BinaryIntQuadraticModel`, :obj:`~tessary.IsingQuadraticModel` or :obj:`~tessary.IsingIntQuadraticModel`): Input quadratic model
    poly (:obj:`~tessary.BinaryPoly`, :obj:`~tessary.BinaryIntPoly`, :obj:`~tessary.IsingPoly` or :obj:`~tessary.IsingIntPoly`): Input polynomial model
    matrix (:obj:`~tessary.BinaryMatrix`, :obj:`~tessary.BinaryIntMatrix`, :obj:`~tessary.IsingMatrix` or :obj:`~tessary.IsingIntMatrix`): Input matrix model
    constant (:obj:`int` or :obj:`float`, optional): A constant value to be added to the above matrix. The type is set in accordance with the coefficients of the matrix.

Returns:
    :obj:`str` or :obj:`None`: The path of the parameter file holding the best parameters found, or None when the tuning found none.

.. admonition:: Example

    .. code-block:: python

        from tessary import BinarySymbolGenerator
        from tessary.client import GurobiClient

        gen = BinarySymbolGenerator()
        q = gen.array(3)
        f = 2 * q[0] * q[1] - q[0] - q[2] + 1

        client = GurobiClient()
        client.parameters.time_limit = 10

        prmfile = client.tune(f)
        if prmfile is not None:
            client.parameters.prmfile = prmfile
)";

DocTable ClientDocs() {
  DocTable t;
  t.Add("__class__", F("A class for using Gurobi client."));
  t.Add("__init__", F(""));
  t.Add("parameters", F(""),
        F(TypedDoc("Obtains the parameter class of :obj:`~tessary.client.GurobiClient`.",
                ":class:`~tessary.client.GurobiClientParameters`")));
  t.Add("version", F(""),
        F(TypedDoc("Get the version string of the Gurobi dynamic library.", ":obj:`str`")));
  t.Add("num_bits", F(""), F(TypedDoc("The maximum number of available variables.", ":obj:`int`")));
  t.Add("gurobi_path", F(""),
        F(TypedDoc("The filepath to the shared library file of gurobi.", ":obj:`str`")));
  t.Add("write_model", F(""),
        F(TypedDoc("Set or get the file path to save the model. The default value is an empty "
                "string, so saving is disabled.\nValid extentions are .mps, .rew, .lp, or .rlp "
                "for writing the model itself, .dua or .dlp for writing the dualized model "
                "(only pure LP).",
                ":obj:`str`")));
  t.Add("write_solution", F(""),
        F(TypedDoc("Set or get the file path to save the solution. The default value is an empty "
                "string, so saving is disabled.\nValid extentions are .sol or .json.",
                ":obj:`str`")));
  t.Add("tune", F("tune(*args, **kwargs)"), F(kTuneDoc));
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(ClientSolveDoc("GurobiClient",
                         "client.parameters.time_limit = 10  # time limit 10 seconds")));
  return t;
}

DocTable ResultDocs() {
  DocTable t = ClientResultDocs("GurobiClient");
  t.Add("status", F(""),
        F(TypedDoc("Obtains the information on the optimization status.",
                   ":obj:`~tessary.client.GurobiClientResultStatus`")));
  return t;
}

DocTable TimingDocs() {
  DocTable t;
  t.Add("__class__",
        F("A class that provides various types of execution time-related information."));
  t.Add("runtime", F(""), F(TypedDoc("Runtime in seconds.", ":obj:`float`")));
  t.Add("__call__", F(""));
  return t;
}

DocTable StatusDocs() {
  DocTable t;
  t.Add("__class__", F("A class that provides information about the status of optimization."));
  t.Add("optimal", F(""), F(TypedDoc("Whether the solution is optimal or not.", ":obj:`bool`")));
  t.Add("time_limit", F(""),
        F(TypedDoc("Whether the optimization ended due to time limit or not.", ":obj:`bool`")));
  t.Add("value", F(""), F(TypedDoc("The value of the status code.", ":obj:`int`")));
  t.Add("status_code", F(""), F(TypedDoc("Description of the status.", ":obj:`str`")));
  return t;
}

GurobiDocTables MakeGurobiDocTables() {
  return {ParametersDocs(), ClientDocs(), ResultDocs(), ClientSolutionDocs(), TimingDocs(),
          StatusDocs()};
}

// One `tune` overload per quadratic model type, taken by the keyword `model`.
template <class... Models>
void DefTuneModels(py::class_<GurobiClient>& cls) {
  (cls.def(
       "tune", [](const GurobiClient& c, Models& m) { return c.Tune(m); }, py::arg("model")),
   ...);
}

// One positional-only `tune` overload per polynomial type.
template <class... Polys>
void DefTunePolys(py::class_<GurobiClient>& cls) {
  (cls.def("tune", [](const GurobiClient& c, const Polys& p) { return c.Tune(p); }), ...);
}

// One `tune` overload per matrix type; the docstring goes on the last.
template <class... Matrices>
void DefTuneMatrices(py::class_<GurobiClient>& cls, const char* doc) {
  std::size_t i = 0;
  (cls.def(
       "tune",
       [](const GurobiClient& c, const Matrices& m, typename Matrices::Coef constant) {
         return c.Tune(m, constant);
       },
       py::arg("matrix"), py::arg("constant") = typename Matrices::Coef{0},
       ++i == sizeof...(Matrices) ? doc : ""),
   ...);
}

}  // namespace
}  // namespace gurobi_binding

void DeclareGurobiClient(py::module_& module, const std::string& name) {
  using namespace gurobi_binding;
  using Parameters = GurobiClient::Parameters;
  using Result = ClientResult<GurobiClient>;
  using Status = Result::Status;
  using GurobiTiming = Timing<GurobiClient>;

  InstallClientPythonHooks();

  GurobiDocTables tables = MakeGurobiDocTables();
  auto& [parameters_docs, client_docs, result_docs, solution_docs, timing_docs, status_docs] =
      tables;

  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::GurobiClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  // The getters are declared to give a generic object: the value, or None
  // while the setting is unset.
  ObjectSetting(parameters, "time_limit", &Parameters::time_limit, &Parameters::set_time_limit,
                parameters_docs);
  ObjectSetting(parameters, "tune_time_limit", &Parameters::tune_time_limit,
                &Parameters::set_tune_time_limit, parameters_docs);
  ObjectSetting(parameters, "prmfile", &Parameters::prmfile, &Parameters::set_prmfile,
                parameters_docs);
  ObjectSetting(parameters, "threads", &Parameters::threads, &Parameters::set_threads,
                parameters_docs);
  ObjectSetting(parameters, "node_file_start", &Parameters::node_file_start,
                &Parameters::set_node_file_start, parameters_docs);
  ObjectSetting(parameters, "node_file_dir", &Parameters::node_file_dir,
                &Parameters::set_node_file_dir, parameters_docs);
  ObjectSetting(parameters, "logfile", &Parameters::logfile, &Parameters::set_logfile,
                parameters_docs);
  ObjectSetting(parameters, "mip_focus", &Parameters::mip_focus, &Parameters::set_mip_focus,
                parameters_docs);
  ObjectSetting(parameters, "heuristics", &Parameters::heuristics, &Parameters::set_heuristics,
                parameters_docs);
  ObjectSetting(parameters, "seed", &Parameters::seed, &Parameters::set_seed, parameters_docs);
  ObjectSetting(parameters, "tune_file", &Parameters::tune_file, &Parameters::set_tune_file,
                parameters_docs);

  py::class_<GurobiClient> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                               py::module_local());
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());

  BindClientMethods(cls, client_docs);
  cls.def(py::init<>(), client_docs.Lookup("__init__"));
  cls.def_property_readonly(
      "parameters", [](GurobiClient& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));
  EchoingSetting(cls, "gurobi_path", &GurobiClient::gurobi_path, &GurobiClient::set_gurobi_path,
                 client_docs);
  EchoingSetting(cls, "write_model", &GurobiClient::write_model, &GurobiClient::set_write_model,
                 client_docs);
  EchoingSetting(cls, "write_solution", &GurobiClient::write_solution,
                 &GurobiClient::set_write_solution, client_docs);
  {
    py::options options;
    options.disable_function_signatures();
    DefTuneModels<BinaryQuadraticModel, BinaryIntQuadraticModel, IsingQuadraticModel,
                  IsingIntQuadraticModel>(cls);
    DefTunePolys<Poly<Binary, double>, Poly<Binary, std::int32_t>, Poly<Ising, double>,
                 Poly<Ising, std::int32_t>>(cls);
    DefTuneMatrices<QuboMatrix<double>, QuboMatrix<std::int32_t>, IsingMatrix<double>,
                    IsingMatrix<std::int32_t>>(cls, client_docs.Lookup("tune"));
  }

  BindClientResultMethods(result, result_docs);
  result.def_property_readonly(
      "status", [](Result& r) -> Status& { return r.status; }, result_docs.Lookup("status"));

  DeclareClientSolution(module, solution_docs);

  py::class_<GurobiTiming> timing(module, (name + "ResultTiming").c_str(),
                                  timing_docs.Lookup("__class__"), py::module_local());
  timing.def("__call__", [](const GurobiTiming& t) { return t(); });
  timing.def_property_readonly(
      "runtime", [](const GurobiTiming& t) { return t.runtime; }, timing_docs.Lookup("runtime"));

  py::class_<Status> status(
      module,
      (name + "Result" +
       LastComponent("libsorn::client::ClientResult<libsorn::client::GurobiClient>::Status"))
          .c_str(),
      status_docs.Lookup("__class__"), py::module_local());
  status.def_property_readonly(
      "optimal", [](const Status& s) { return s.optimal; }, status_docs.Lookup("optimal"));
  status.def_property_readonly(
      "time_limit", [](const Status& s) { return s.time_limit; },
      status_docs.Lookup("time_limit"));
  status.def_property_readonly(
      "value", [](const Status& s) { return s.value; }, status_docs.Lookup("value"));
  status.def_property_readonly(
      "status_code", [](const Status& s) { return s.status_code; },
      status_docs.Lookup("status_code"));
}

}  // namespace libsorn::bind
