// The Python classes of the two QAOA clients: one registration template over
// the runner kind, through the shared client binding templates.

#include "bind/client_qaoa.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include "bind/client_binder.hpp"
#include "bind/constraint_binder.hpp"
#include "client/qaoa/qaoa_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace qaoa_binding {
using client::ClientResult;
using client::QaoaClient;
using client::QiskitKind;
using client::QulacsKind;
using client::Timing;

namespace {

using QaoaDocTables = std::tuple<DocTable, DocTable, DocTable, DocTable, DocTable>;

// Link markup kept in one place because two texts in ParametersDocs embed it in the middle of a
// sentence. It is a plain C string, so an expression that joins it needs a std::string to its
// left.
constexpr const char* kQaoaPaper = "`QAOA <https://arxiv.org/abs/1411.4028>`_";

// Names and texts in which the two clients differ.
template <class Kind>
struct QaoaNames;

// The primary template is only declared, so a kind without a specialization stops the build
// instead of getting another client's texts. Each specialization has to supply all five constants,
// because the shared templates below read every one of them.
template <>
struct QaoaNames<QiskitKind> {
  static constexpr const char* kProduct = "Qiskit";
  static constexpr const char* kClientDoc = "A class for using Qiskit IBM Quantum client.";
  // The Python name of the timing field that C++ calls running_time for both kinds. It serves as
  // the key in TimingDocs and as the property name, so the two cannot drift apart.
  static constexpr const char* kRunningName = "machine_running_time";
  static constexpr const char* kRunningDoc =
      "The running time of the machine, or of the simulator, during the QAOA run, in seconds."
      "\n\n:type: :obj:`float`\n";
  // Spliced unchanged into the example code of the solve text, between the line creating the
  // client and the line setting shots. Each line therefore carries its own eight-space indent and
  // closing line break.
  static constexpr const char* kExampleSettings =
      "        client.device = \"CPU\"\n        client.backend = \"automatic\"\n";
};

template <>
struct QaoaNames<QulacsKind> {
  static constexpr const char* kProduct = "Qulacs";
  static constexpr const char* kClientDoc = "A class for using Qulacs client.";
  static constexpr const char* kRunningName = "qulacs_running_time";
  static constexpr const char* kRunningDoc =
      "The time spent running the Qulacs simulator during the QAOA run, in seconds.\n\n"
      ":type: :obj:`float`\n";
  static constexpr const char* kExampleSettings = "";
};

// Builds the parameter texts for one kind. Only the product name and the default number of shots
// depend on the kind. The keys must equal the names given to Setting in DeclareQaoaClient.
template <class Kind>
DocTable ParametersDocs() {
  using Names = QaoaNames<Kind>;
  DocTable t;
  t.Add("__class__",
        F(std::string("A parameter class of the ") + Names::kProduct +
          " client.\n    The client solves Ising models and quadratic unconstrained binary "
          "problems by the Quantum Approximate Optimization Algorithm (" + kQaoaPaper + ")."));
  // The default is taken from the kind's constant, so the text follows when that constant changes.
  // The defaults quoted for reps and optimizer below are literals and have to be edited by hand.
  t.Add("shots", F(""),
        F("The number of executions of each quantum circuit, in both the tune and the run "
          "phase.\nIt must be a positive integer. The default value is " +
          std::to_string(Kind::kDefaultShots) + ".\n\n:type: :obj:`int`\n"));
  t.Add("reps", F(""),
        F(std::string("The quality parameter of the QAOA approximation, the p of the ") +
          kQaoaPaper + " paper.\nLarger values make the circuit more complex. It must be a "
          "positive integer. The default value is 10.\n\n:type: :obj:`int`\n"));
  t.Add("optimizer", F(""),
        F("The classical optimizer of the tuning phase, which sets the QAOA angles beta and "
          "gamma.\nThe available names are the methods of `scipy.optimize.minimize "
          "<https://docs.scipy.org/doc/scipy/reference/generated/scipy.optimize.minimize.html>`_."
          " The default value is \"COBYLA\".\n\n:type: :obj:`str`\n"));
  t.Add("n_hot_encoding", F(""),
        F("Flag for the formulation specialised to one-hot constraints.\nThe default value is "
          ":obj:`True`.\n\n:type: :obj:`bool`\n"));
  return t;
}

// Builds the client texts for one kind. The class name used in links and examples is put together
// from the product name, so "Qiskit" gives "QiskitClient" and, for the parameter class,
// "QiskitClientParameters". The name passed to DeclareQaoaClient has to agree with it for the
// links to resolve.
template <class Kind>
DocTable ClientDocs() {
  using Names = QaoaNames<Kind>;
  const std::string client = std::string(Names::kProduct) + "Client";
  DocTable t;
  t.Add("__class__", F(Names::kClientDoc));
  t.Add("parameters", F(""),
        F("The parameter object of the client.\n\n:type: :class:`~tessary.client." + client +
          "Parameters`\n"));
  t.Add("version", F(""),
        F("The version string of the QAOA library (`tessary_qaoa.__version__`).\n\n"
          ":type: :obj:`str`\n"));
  t.Add("num_bits", F(""), F("The maximum number of available variables.\n\n:type: :obj:`int`\n"));
  // These three entries exist only for kinds with a device choice. DeclareQaoaClient binds device,
  // token and backend under the same condition, so the two branches must change together, or a
  // bound setting would have no text.
  if constexpr (Kind::kHasDevice) {
    t.Add("device", F(""),
          F("The device type on which QAOA runs: \"CPU\", \"GPU\" or \"QPU\".\nWith \"CPU\" or "
            "\"GPU\" QAOA runs on Qiskit's built-in simulator `AerSimulator "
            "<https://qiskit.github.io/qiskit-aer/stubs/qiskit_aer.AerSimulator.html>`_ on "
            "that device, with \"QPU\" on an IBM Quantum machine. The default value is "
            "\"CPU\".\n\n.. note::\n    GPU simulation needs the qiskit-aer package replaced "
            "by the qiskit-aer-gpu package:\n\n    .. code-block:: console\n\n        $ pip "
            "uninstall qiskit-aer\n        $ pip install qiskit-aer-gpu\n\n:type: :obj:`str`\n"));
    t.Add("token", F(""),
          F("The API token of the user's IBM Quantum account.\nA valid token is required to run "
            "on a real device or on a simulator that mimics one. The default value is "
            ":obj:`None`.\n\n:type: :obj:`str`\n"));
    t.Add("backend", F(""),
          F("The name of the backend that runs QAOA on the selected device.\nTo run on a real "
            "machine, or on a local simulator that mimics one, give the IBM Quantum machine "
            "name (for example \"ibmq_bogota\"); any other value is passed as the simulation "
            "method of AerSimulator. With :obj:`None` and a valid token, the least busy backend "
            "with enough qubits is chosen; with backend and token both :obj:`None`, the "
            "\"automatic\" method is used on the CPU and GPU devices.\n\n.. note::\n    The GPU "
            "device supports only the statevector, densitymatrix and unitary methods.\n\n"
            ":type: :obj:`str`\n"));
  }
  // Passes the shared solve text three things: the class name, the setup lines of the example, and
  // the expected output. For Qiskit the setup reads in order: create the client, set device and
  // backend, set shots to 1024, set reps to 10. The [0] in the output line shows only the first
  // solution.
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(ClientSolveDoc(client,
                         "        client = " + client + "()\n" + Names::kExampleSettings +
                             "        client.parameters.shots = 1024\n"
                             "        client.parameters.reps = 10\n",
                         "    >>> [(s.energy, q.decode(s.values).tolist()) for s in result][0]\n"
                         "    (-1.0, [1.0, 0.0, 1.0])\n")));
  return t;
}

// Not a template, since nothing in it depends on the kind; both clients use the same table.
DocTable ResultDocs() {
  DocTable t;
  t.Add("__class__", F(""));
  t.Add("timing", F(""));
  t.Add("solutions", F(""));
  return t;
}

// Builds the timing texts for one kind, with all durations in seconds. One key varies: the running
// time is stored as "machine_running_time" for Qiskit and "qulacs_running_time" for Qulacs.
template <class Kind>
DocTable TimingDocs() {
  DocTable t;
  t.Add("__class__", F(""));
  t.Add("total_time", F(""),
        F("The whole execution time of the QAOA run, in seconds.\n\n:type: :obj:`float`\n"));
  t.Add(QaoaNames<Kind>::kRunningName, F(""), F(QaoaNames<Kind>::kRunningDoc));
  t.Add("classical_optimization_time", F(""),
        F("The time spent tuning the QAOA parameters with the classical optimizer, in "
          "seconds.\n\n:type: :obj:`float`\n"));
  t.Add("execution_time", F(""),
        F("The time spent executing the calculation, in seconds.\n\n:type: :obj:`float`\n"));
  return t;
}

// Parameters, client, result, solution, timing.
template <class Kind>
QaoaDocTables MakeQaoaClientDocs() {
  // The five tables share one type, so a wrong order would still compile and attach texts to the
  // wrong classes. Keep it equal to the structured binding in DeclareQaoaClient.
  return {ParametersDocs<Kind>(), ClientDocs<Kind>(), ResultDocs(), ClientSolutionDocs(),
          TimingDocs<Kind>()};
}

// Registers one QAOA client with its parameter, result and timing classes. The Python classes are
// created first and filled with members afterwards, so signatures can name them. Everything that
// varies comes from Kind or QaoaNames<Kind>, and a change here therefore affects both clients.
template <class Kind>
void DeclareQaoaClient(py::module_& module, const std::string& name) {
  using Client = QaoaClient<Kind>;
  using Parameters = typename Client::Parameters;
  using Result = ClientResult<Client>;
  using QaoaTiming = Timing<Client>;

  InstallClientPythonHooks();
  QaoaDocTables tables = MakeQaoaClientDocs<Kind>();
  // Binds references into tables, so tables must stay alive until the last Lookup in this
  // function.
  auto& [parameters_docs, client_docs, result_docs, solution_docs, timing_docs] = tables;

  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::QaoaClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  py::class_<Client> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                         py::module_local());
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  // Called between the other class declarations because the solution class has to exist before
  // methods that mention it are bound. It is shared with the other clients, so no handle is kept
  // here.
  DeclareClientSolution(module, solution_docs);
  py::class_<QaoaTiming> timing(module, (name + "ResultTiming").c_str(),
                                timing_docs.Lookup("__class__"), py::module_local());

  Setting(parameters, "shots", &Parameters::shots, &Parameters::set_shots, parameters_docs);
  Setting(parameters, "reps", &Parameters::reps, &Parameters::set_reps, parameters_docs);
  Setting(parameters, "n_hot_encoding", &Parameters::n_hot_encoding,
          &Parameters::set_n_hot_encoding, parameters_docs);
  Setting(parameters, "optimizer", &Parameters::optimizer, &Parameters::set_optimizer,
          parameters_docs);

  BindClientMethods(cls, client_docs);
  // if constexpr drops the untaken branch for each kind, so a client type without set_token,
  // set_backend or set_device still compiles.
  if constexpr (Kind::kHasDevice) {
    // Arguments that are empty are skipped, which leaves the client's own initial token and
    // backend in place. The second positional argument is the backend here, not a proxy as in the
    // NEC client.
    cls.def(py::init([](const std::string& token, const std::string& backend) {
              Client c;
              if (!token.empty()) c.set_token(token);
              if (!backend.empty()) c.set_backend(backend);
              return c;
            }),
            py::arg("token") = "", py::arg("backend") = "");
    Setting(cls, "backend", &Client::backend, &Client::set_backend, client_docs);
    Setting(cls, "token", &Client::token, &Client::set_token, client_docs);
    Setting(cls, "device", &Client::device, &Client::set_device, client_docs);
  } else {
    cls.def(py::init<>());
  }
  // def_property_readonly only prevents replacing the parameter object as a whole. The getter
  // returns a reference, which pybind11 exposes without copying while keeping the client alive, so
  // client.parameters.shots = 1024 changes this client.
  cls.def_property_readonly(
      "parameters", [](Client& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));
  // With constraint terms: the caller's objective and terms are copied.
  cls.def("solve", [](const Client& c, const Poly<Ising, double>& poly,
                      const PyTermList<Ising, double>& terms) {
    return SolveOnCopy(c, poly, terms.ToTerms());
  });
  // Same as the overload above, for binary variables. pybind11 tries overloads of one name in the
  // order they are defined, so the Ising form is tried before this one, and both come after any
  // solve added by BindClientMethods. The polynomial and the term list have to be of the same
  // variable type.
  cls.def("solve", [](const Client& c, const Poly<Binary, double>& poly,
                      const PyTermList<Binary, double>& terms) {
    auto copies = terms.ToTerms();
    return SolveOnCopy(c, poly, copies);
  });

  BindClientResultMethods(result, result_docs);

  // Makes the timing object callable from Python, returning whatever its C++ call operator yields.
  timing.def("__call__", [](const QaoaTiming& t) { return t(); });
  timing.def_property_readonly(
      "total_time", [](const QaoaTiming& t) { return t.total_time; },
      timing_docs.Lookup("total_time"));
  // Reads the same C++ field for both kinds, but publishes it under the name chosen by QaoaNames.
  timing.def_property_readonly(
      QaoaNames<Kind>::kRunningName, [](const QaoaTiming& t) { return t.running_time; },
      timing_docs.Lookup(QaoaNames<Kind>::kRunningName));
  timing.def_property_readonly(
      "classical_optimization_time",
      [](const QaoaTiming& t) { return t.classical_optimization_time; },
      timing_docs.Lookup("classical_optimization_time"));
  timing.def_property_readonly(
      "execution_time", [](const QaoaTiming& t) { return t.execution_time; },
      timing_docs.Lookup("execution_time"));
}

}  // namespace
}  // namespace qaoa_binding

void DeclareQiskitClient(py::module_& module, const std::string& name) {
  using namespace qaoa_binding;
  // The template sits in an unnamed namespace, so these two functions are the only way to reach it
  // from other units. The texts refer to the class as QiskitClient, which is the name the caller
  // is expected to pass.
  DeclareQaoaClient<QiskitKind>(module, name);
}

void DeclareQulacsClient(py::module_& module, const std::string& name) {
  using namespace qaoa_binding;
  // Creates a separate set of C++ types from the Qiskit call, so both clients can be registered in
  // one module as long as their names differ. The texts here refer to QulacsClient.
  DeclareQaoaClient<QulacsKind>(module, name);
}

}  // namespace libsorn::bind
