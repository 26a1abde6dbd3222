// The Python classes of the two D-Wave client families in
// `tessary.client.ocean`, registered through the shared client binding
// templates: one registration template over the client kind.

#include "bind/client_dwave.hpp"

#include <cctype>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include <pybind11/stl.h>

#include "bind/client_binder.hpp"
#include "client/dwave/dwave_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace dwave_binding {
using client::ClientResult;
using client::DWaveSamplerClient;
using client::LeapHybridSamplerClient;
using client::Timing;
using client::dwave::LeapHybridSolverParameters;
using client::dwave::QuantumSolverParametersOcean;

namespace {

// Exposes the QPU sampler client and the hybrid sampler client to Python as pybind11 classes.
// DeclareOceanClient drives the work: it fills one DocTable per Python class, then registers the
// parameter, client, result, solution and timing classes, looking docstrings up by property name.
// The kind is fixed at compile time, and kQpu picks the texts and binding functions that differ. A
// property name therefore has to be spelled alike in the table and in the binding call. Parameter
// and result classes are made before the methods that mention them, because pybind11 writes type
// names into a signature when the method is bound.
constexpr const char* kDocs = "https://docs.dwavequantum.com/en/latest";
constexpr const char* kCloudEndpointDoc = "https://cloud.dwavesys.com/sapi";

std::string Link(const std::string& title, const std::string& page) {
  return "`" + title + " <" + kDocs + page + ">`_";
}

// ---- docstrings ----------------------------------------------------------------------

using DocTables = std::tuple<DocTable, DocTable, DocTable, DocTable, DocTable>;

// Template for boost::format with six placeholders, filled in the order key, example, key,
// element, key, replaced. By default boost::format throws when the number of arguments differs
// from the number of placeholders, so a change to this text has to be matched in AddParameter, and
// a literal percent sign would need doubling.
constexpr const char* kListNote =
    "\n\nNote:\n    Modifying list elements by direct reference is not supported; the entire "
    "list needs to be redefined.\n\n    .. code-block:: python\n\n"
    "        from tessary.client.ocean import DWaveSamplerClient\n\n"
    "        client = DWaveSamplerClient(token=\"xxxxxxxx\")\n"
    "        client.parameters.%s = %s\n"
    "        client.parameters.%s[0] = %s  # no effect\n"
    "        client.parameters.%s = %s  # takes effect\n";

// Assembles one parameter's docstring from fixed parts: first, second when it is not empty, the
// reference link, the availability line, the type and either the list note or a closing line feed.
// The key serves as table key, link title and page anchor. Whoever passes example must pass
// element and replaced too, since all three are streamed into the note and a null char pointer
// must not be streamed.
void AddParameter(DocTable& t, const char* key, const std::string& first,
                  const std::string& second, const char* type, bool not_on_advantage = false,
                  const char* example = nullptr, const char* element = nullptr,
                  const char* replaced = nullptr) {
  std::string text = first + "\n";
  if (!second.empty()) text += second + "\n";
  text += "For more information, see " +
          Link(key, std::string("/quantum_research/solver_parameters.html#") + key) + ".\n";
  if (not_on_advantage) text += "Not available for Advantage_system4.1 and Advantage_system6.1.\n";
  // The line before ends in a line feed and this one starts with another, which leaves the blank
  // line that reStructuredText needs to read the type as a field rather than as more of the
  // paragraph.
  text += std::string("\n:type: :obj:`") + type + "`";
  if (example != nullptr) {
    text += (boost::format(kListNote) % key % example % key % element % key % replaced).str();
  } else {
    text += "\n";
  }
  t.Add(key, F(text));
}

// The keys here are the names that BindQpuParameters looks up, so a new setting needs a row in
// both. Scalar settings use the short form of AddParameter; list-valued settings also pass the
// three sample values for the note on replacing a whole list.
DocTable QpuParameterDocs() {
  DocTable t;
  t.Add("__class__",
        F("D-Wave solver parameters available in :obj:`~tessary.client.ocean.DWaveSamplerClient` "
          "of Tessary SDK.\nFor more information, see " +
          Link("D-Wave Sampler Properties", "/ocean/api_ref_system/samplers.html") + " and " +
          Link("Solver Parameters", "/quantum_research/solver_parameters.html") + ".\n"));
  AddParameter(t, "annealing_time",
               "Sets the duration, in microseconds, of quantum annealing time, per read.", "",
               "int");
  AddParameter(t, "answer_mode", "Indicates how answers are returned from the solver.",
               "Supported values are ``'raw'`` and ``'histogram'``.", "str");
  AddParameter(t, "auto_scale", "Indicates whether :math:`-h` and :math:`J` values are rescaled.",
               "", "bool");
  AddParameter(t, "beta", "Provides a value for the Boltzmann distribution parameter.", "",
               "float", true);
  // With these samples the note shows chains set to [[0, 4], [1, 5]], then element 0 assigned [0,
  // 5] without effect, then the full list [[0, 5], [1, 4]] assigned with effect. The third sample
  // keeps each qubit in one chain; replacing just the first pair would have put qubit 5 in two.
  AddParameter(t, "chains", "Defines which qubits represent the same logical variable.",
               "Given by the two-dimensional list, where each element in the list is a list of "
               "bits that form a chain.",
               "list", true, "[[0, 4], [1, 5]]", "[0, 5]", "[[0, 5], [1, 4]]");
  AddParameter(t, "max_answers", "Specifies the maximum number of answers returned from the solver.",
               "", "int");
  AddParameter(t, "num_reads",
               "Indicates the number of states (output solutions) to read from the solver.", "",
               "int");
  AddParameter(t, "num_spin_reversal_transforms",
               "Specifies the number of spin-reversal transforms to perform.", "", "int");
  AddParameter(t, "postprocess",
               "Defines what type of postprocessing the system runs online on raw solutions.", "",
               "str", true);
  AddParameter(t, "programming_thermalization",
               "Sets the time, in microseconds, to wait after programming the QPU for it to cool "
               "back to base temperature.",
               "", "int");
  AddParameter(t, "readout_thermalization",
               "Sets the time, in microseconds, to wait after each state is read from the QPU for "
               "it to cool back to base temperature.",
               "", "int");
  AddParameter(t, "anneal_offsets", "Provides offsets to annealing paths, per qubit.",
               "Given by the list, where the indices and elements correspond to the qubit indices "
               "and their annealing offset values, respectively.",
               "list", false, "[0.1, 0.0]", "0.2", "[0.2, 0.0]");
  AddParameter(t, "anneal_schedule", "Introduces variations to the global anneal schedule.", "",
               "list", false, "[[0.0, 0.0], [20.0, 1.0]]", "[0.0, 0.5]",
               "[[0.0, 0.5], [20.0, 1.0]]");
  AddParameter(t, "initial_state", "Initial state to which the system is set for reverse annealing.",
               "Given by a list of tuples (or lists), where the first and second tuple elements "
               "correspond to the qubit index and its initial value, respectively.",
               "list", false, "[(0, 1), (4, 0)]", "(0, 0)", "[(0, 0), (4, 0)]");
  AddParameter(t, "reinitialize_state", "Boolean parameter to control reinitialization.", "",
               "bool");
  AddParameter(t, "flux_biases", "List of flux-bias offset values with which to calibrate a chain.",
               "", "list", false, "[0.0, 0.001]", "0.002", "[0.002, 0.001]");
  AddParameter(t, "flux_drift_compensation",
               "Boolean flag indicating whether the D-Wave system compensates for flux drift.", "",
               "bool");
  AddParameter(t, "reduce_intersample_correlation",
               "Boolean flag indicating whether the system adds a delay between reads.", "",
               "bool");
  AddParameter(t, "h_gain_schedule",
               "Sets a time-dependent gain for linear coefficients (qubit biases, see the h "
               "parameter) in the Hamiltonian.",
               "", "list", false, "[[0.0, 1.0], [20.0, 1.0]]", "[0.0, 0.5]",
               "[[0.0, 0.5], [20.0, 1.0]]");
  return t;
}

// Covers the one setting that BindHybridParameters binds. The time_limit entry is written out
// instead of going through AddParameter, because that helper wraps a single type name and this
// setting is documented as int or float.
DocTable HybridParameterDocs() {
  DocTable t;
  t.Add("__class__", F("A class for the parameters of D-Wave Leap Hybrid Solver client."));
  t.Add("time_limit",
        F("Specifies the maximum run time, in seconds, the solver is allowed to work on the given "
          "problem.\nFor more information, see " +
          Link("time_limit", "/quantum_research/solver_parameters.html#time-limit") +
          ".\n\n:type: :obj:`int` or :obj:`float`\n"));
  return t;
}

constexpr const char* kSolveArgs = R"(
Args:
    polynomial (:obj:`~tessary.BinaryPoly`, :obj:`~tessary.BinaryIntPoly`, :obj:`~tessary.IsingPoly` or :obj:`~tessary.IsingIntPoly`):
        * Input polynomial model
    matrix (:obj:`~tessary.BinaryMatrix`, :obj:`~tessary.BinaryIntMatrix`, :obj:`~tessary.IsingMatrix` or :obj:`~tessary.IsingIntMatrix`):
        * Input matrix model
    constant (:obj:`int` or :obj:`float`, optional):
        * A constant value to be added to the above matrix. The type is set in accordance with the coefficients of the matrix.

)";

// The sample result can be checked by hand: f is 1 for (q38, q39) = (0, 0), 0 for (1, 0) and (0,
// 1), and 2 - 1 - 1 + 1 = 1 for (1, 1). The minimum 0 thus has two solutions, in keeping with the
// two lines of energy 0.0. The array needs 40 entries so that indices 38 and 39 exist.
constexpr const char* kQpuSolveExample = R"(
.. admonition:: Example

    .. code-block:: python

        from tessary import BinarySymbolGenerator
        from tessary.client.ocean import DWaveSamplerClient

        gen = BinarySymbolGenerator()
        q = gen.array(40)
        f = 2 * q[38] * q[39] - q[38] - q[39] + 1  # uses physical bits 38 and 39

        client = DWaveSamplerClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.solver = "Advantage_system4.1"
        client.parameters.num_reads = 100

        result = client.solve(f)

    >>> [f"energy = {s.energy}" for s in result]
    ['energy = 0.0', 'energy = 0.0']

.. note::
    The graph types available for D-Wave machine are the Pegasus or Chimera topology.
    Problems given to :attr:`~tessary.client.ocean.DWaveSamplerClient.solve` must be consistent
    with the Pegasus or Chimera graph.

    .. code-block:: python

        client.solver = "DW_2000Q_VFYC_6"
        f = q[0] * q[1]  # qubits 0 and 1 share no coupler
        # result = client.solve(f)  # Error: Problem graph incompatible with solver
)";

// The printed energy follows from f: q = (1, 0, 1) gives 0 - 1 - 1 + 1 = -1, the lowest value and
// reached by no other assignment. Whoever edits the polynomial has to recompute the sample output
// as well.
constexpr const char* kHybridSolveExample = R"(
.. admonition:: Example

    .. code-block:: python

        from tessary import BinarySymbolGenerator
        from tessary.client.ocean import LeapHybridSamplerClient

        gen = BinarySymbolGenerator()
        q = gen.array(3)
        f = 2 * q[0] * q[1] - q[0] - q[2] + 1

        client = LeapHybridSamplerClient()
        client.token = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        client.solver = "hybrid_binary_quadratic_model_version2"
        client.parameters.time_limit = 3

        result = client.solve(f)

    >>> [f"energy = {s.energy}" for s in result]
    ['energy = -1.0']
)";

// Selects between the two families at compile time. It is a plain yes or no, so a Kind other than
// QpuKind lands in the hybrid branches of ClientDocs, TimingDocs and DeclareOceanClient; adding a
// third kind means revisiting each use of this constant.
template <class Kind>
constexpr bool kQpu = std::is_same_v<Kind, client::dwave::QpuKind>;

// Collects the texts of the client class: entries that differ by kind come from the two if
// constexpr blocks, the rest is common. DeclareOceanClient binds the same property names for both
// kinds, so both branches have to supply the same keys, here version, num_bits, solve, solver and
// parameters besides the class text.
template <class Kind>
DocTable ClientDocs() {
  DocTable t;
  if constexpr (kQpu<Kind>) {
    t.Add("__class__",
          F("A client class for using DWaveSampler class in D-Wave system. For more information, "
            "see " +
            Link("DWaveSampler", "/ocean/api_ref_system/generated/dwave.system.samplers."
                                 "DWaveSampler.html") +
            "."));
    t.Add("version", F(""),
          F("Get the solver name with its version string.\nThe `token` must be set before calling "
            "this property.\n\n:type: :obj:`str`\n"));
    t.Add("num_bits", F(""), F("N/A"));
    t.Add("solve", F("solve(*args, **kwargs)"),
          F(std::string("Solves a given polynomial or matrix model.\n\n.. rubric:: Overloads:\n\n"
                        "* .. method:: solve(*polynomial*)\n     :noindex:\n\n"
                        "* .. method:: solve(*matrix*, *constant*)\n     :noindex:\n") +
            kSolveArgs +
            "Returns:\n    :class:`~tessary.client.ocean.DWaveSamplerClientResult`: Result class "
            "of D-Wave Sampler clinet.\n" +
            kQpuSolveExample));
  } else {
    t.Add("__class__", F("A class for using D-Wave Leap Hybrid Solver client."));
    t.Add("version", F(""),
          F("Get the solver name with its version string.\nThe `token` must be set before calling "
            "this property.\n\n:type: :obj:`str`\n"));
    t.Add("num_bits", F(""),
          F("Maximux number of problem variables accepted by Leap Hybrid Solver client.\nFor more "
            "information, see " +
            Link("maximum_number_of_variables",
                 "/quantum_research/solver_properties.html#maximum-number-of-variables") +
            ".\n\n:type: :obj:`int`\n"));
    t.Add("solve", F("solve(*args, **kwargs)"),
          F(std::string("Solves a given polynomial or matrix model.\n\n.. rubric:: Overloads:\n\n"
                        "#.  solve(*polynomial*)\n#.  solve(*matrix*, *constant*)\n") +
            kSolveArgs +
            "Returns:\n    :class:`~tessary.client.ocean.LeapHybridSamplerClientResult`: Client's "
            "result class whose type depends on the input client.\n" +
            kHybridSolveExample));
  }
  // Starts from a std::string because the literal and kCloudEndpointDoc are both char pointers,
  // which cannot be added to one another.
  t.Add("url", F(""),
        F(std::string("The end point url for D-Wave Sampler.\n\n    * ") + kCloudEndpointDoc +
          "\n\n:type: :obj:`str`\n"));
  t.Add("token", F(""), F("Authentication token for a D-Wave account.\n\n:type: :obj:`str`\n"));
  t.Add("proxy", F(""), F("Sets or gets the address of proxy server.\n\n:type: :obj:`str`\n"));
  if constexpr (kQpu<Kind>) {
    t.Add("solver", F(""),
          F("Set to one of the ``'Advantage_system4.1'``, ``'Advantage_system6.1'``, "
            "``'DW_2000Q_6'``, and ``'DW_2000Q_VFYC_6'`` solvers.\n\n:type: :obj:`str`\n"));
    t.Add("parameters", F(""),
          F("Parameters of :obj:`~tessary.client.ocean.DWaveSamplerClient`.\nSee "
            ":obj:`~tessary.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean` for all "
            "available parameters.\n\n:type: "
            ":obj:`~tessary.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean`\n"));
  } else {
    t.Add("solver", F(""),
          F("Set or get the name of solver to be used.\nIt should be set to "
            "``\"hybrid_binary_quadratic_model_version2\"`` or "
            "``\"hybrid_binary_quadratic_model_version2p\"`` to use Leap Hybrid Solver client.\n"));
    t.Add("parameters", F(""),
          F("Parameters of Leap Hybrid Solver client.\nSee "
            ":obj:`~tessary.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters` for all "
            "available parameters.\n\n:type: "
            ":obj:`~tessary.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters`\n"));
  }
  t.Add("solver_names", F(""),
        F("Provides a list of the available solver names.\n\n:type: :obj:`list`\n"));
  return t;
}

// Here name is the Python name of the client, and the timing reference is made by appending
// ResultTiming to it. DeclareOceanClient registers the timing class under the same sum, for
// example DWaveSamplerClientResultTiming when name is DWaveSamplerClient, so the suffix has to
// change in both places or the link breaks.
template <class Kind>
DocTable ResultDocs(const std::string& name) {
  DocTable t;
  t.Add("__class__", F("A result class that provides information about execution via "
                       ":obj:`~tessary.client.ocean." +
                       name + "`."));
  t.Add("timing", F(""),
        F("A class that provides information about various calculation times.\n\n:type: "
          ":obj:`~tessary.client.ocean." +
          name + "ResultTiming`\n"));
  AddResultSequenceDocs(t);
  return t;
}

// The keys equal the field names of the matching Timing struct, because the BindTiming overloads
// look the texts up by field name. The unit stated in a text is a promise about the struct: the
// getters return the fields without conversion.
template <class Kind>
DocTable TimingDocs() {
  DocTable t;
  if constexpr (kQpu<Kind>) {
    t.Add("__class__", F("A class that provides the QPU timing-related information in D-Wave's "
                         "Ocean SDK.\nFor more information, see " +
                         Link("QPU Timing Information", "/quantum_research/operation_timing.html") +
                         ".\n"));
    t.Add("qpu_access_time", F("Total time in QPU in microseconds.\n\n:type: :obj:`int`\n"));
    t.Add("qpu_programming_time",
          F("Total time to program the QPU in microseconds.\n\n:type: :obj:`int`"));
    t.Add("qpu_sampling_time", F("Total time for all samples in microseconds.\n\n:type: :obj:`int`"));
    t.Add("qpu_anneal_time_per_sample",
          F("Time for one anneal in microseconds.\n\n:type: :obj:`int`"));
    t.Add("qpu_readout_time_per_sample",
          F("Time for one read in microseconds.\n\n:type: :obj:`int`"));
    t.Add("qpu_delay_time_per_sample",
          F("Delay between anneals in microseconds.\n\n:type: :obj:`int`"));
    t.Add("total_post_processing_time",
          F("Total time for postprocessing  in microseconds.\n\n:type: :obj:`int`"));
    t.Add("post_processing_overhead_time",
          F("Extra time needed to process the last batch in microseconds.\n\n:type: :obj:`int`"));
    t.Add("qpu_access_overhead_time",
          F("Extra time to access the QPU in microseconds.\n\n:type: :obj:`int`"));
  } else {
    t.Add("__class__",
          F("A class that provides timing-related information about D-Wave Leap Hybrid Solver "
            "client.\nFor more information, see " +
            Link("Leap's Hybrid Solvers' Timing Information",
                 "/industrial_optimization/hybrid_timing.html") +
            ".\n\n:type: :obj:`int`\n"));
    t.Add("qpu_access_time",
          F("QPU time, in microseconds, used by the hybrid solver.\n\n:type: :obj:`int`\n"));
    t.Add("run_time", F("Time, in microseconds, the hybrid solver spent working on the problem.\n\n"));
    t.Add("charge_time", F("Time, in microseconds, charged to the account.\n\n:type: :obj:`int`\n"));
  }
  return t;
}

// ---- parameter properties ---------------------------------------------------------------

// The text of an enumerated parameter: read as its table text, written as any
// letter case of it (folded by the global locale).
template <class Enum>
void TextSetting(py::class_<QuantumSolverParametersOcean>& cls, const char* name,
                 const std::optional<Enum>& (QuantumSolverParametersOcean::*get)() const,
                 void (QuantumSolverParametersOcean::*set)(Enum),
                 const std::string& (*text)(Enum), Enum (*value)(const std::string&),
                 DocTable& docs) {
  // The four function pointers are captured by value, so the property keeps working after
  // TextSetting has returned. Enum is deduced from the accessors and the two text functions
  // together; pairing a setting with another enumeration's functions fails to compile.
  cls.def_property(
      name,
      [get, text](const QuantumSolverParametersOcean& p) -> py::object {
        const auto& stored = (p.*get)();
        // An unset parameter reads as None, which lets Python tell it from one set to a specific
        // text. The setter takes a string and no None, so this property cannot return a parameter
        // to the unset state.
        if (!stored) return py::none();
        return py::str(text(*stored));
      },
      [set, value](QuantumSolverParametersOcean& p, const std::string& given) {
        // Works on a copy, as given is const. The lower-cased text goes to the value function, so
        // that function has to know lower-case spellings: both Raw and RAW arrive there as raw.
        // The set call comes last, hence a conversion that throws leaves the stored value as it
        // was.
        std::string folded = given;
        // The cast to unsigned char is required: std::tolower has undefined behaviour for a
        // negative argument other than EOF, and bytes of UTF-8 text above 127 are negative where
        // char is signed.
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        (p.*set)(value(folded));
      },
      docs.Lookup(name));
}

// Binds the settings of the QPU sampler in the order in which QpuParameterDocs lists them. The
// string in each call is both the Python name and the key into docs. The local using directive
// brings in the text functions of the two enumerated settings, answer_mode and postprocess.
void BindQpuParameters(py::class_<QuantumSolverParametersOcean>& cls, DocTable& docs) {
  using P = QuantumSolverParametersOcean;
  using namespace client::dwave;
  Setting(cls, "annealing_time", &P::annealing_time, &P::set_annealing_time, docs);
  TextSetting(cls, "answer_mode", &P::answer_mode, &P::set_answer_mode, &AnswerModeText,
              &AnswerModeFromText, docs);
  Setting(cls, "auto_scale", &P::auto_scale, &P::set_auto_scale, docs);
  Setting(cls, "beta", &P::beta, &P::set_beta, docs);
  Setting(cls, "chains", &P::chains, &P::set_chains, docs);
  Setting(cls, "max_answers", &P::max_answers, &P::set_max_answers, docs);
  Setting(cls, "num_reads", &P::num_reads, &P::set_num_reads, docs);
  Setting(cls, "num_spin_reversal_transforms", &P::num_spin_reversal_transforms,
          &P::set_num_spin_reversal_transforms, docs);
  TextSetting(cls, "postprocess", &P::postprocess, &P::set_postprocess, &PostprocessText,
              &PostprocessFromText, docs);
  Setting(cls, "programming_thermalization", &P::programming_thermalization,
          &P::set_programming_thermalization, docs);
  Setting(cls, "readout_thermalization", &P::readout_thermalization,
          &P::set_readout_thermalization, docs);
  Setting(cls, "anneal_offsets", &P::anneal_offsets, &P::set_anneal_offsets, docs);
  Setting(cls, "anneal_schedule", &P::anneal_schedule, &P::set_anneal_schedule, docs);
  Setting(cls, "initial_state", &P::initial_state, &P::set_initial_state, docs);
  Setting(cls, "reinitialize_state", &P::reinitialize_state, &P::set_reinitialize_state, docs);
  Setting(cls, "flux_biases", &P::flux_biases, &P::set_flux_biases, docs);
  Setting(cls, "flux_drift_compensation", &P::flux_drift_compensation,
          &P::set_flux_drift_compensation, docs);
  Setting(cls, "reduce_intersample_correlation", &P::reduce_intersample_correlation,
          &P::set_reduce_intersample_correlation, docs);
  Setting(cls, "h_gain_schedule", &P::h_gain_schedule, &P::set_h_gain_schedule, docs);
}

void BindHybridParameters(py::class_<LeapHybridSolverParameters>& cls, DocTable& docs) {
  using P = LeapHybridSolverParameters;
  Setting(cls, "time_limit", &P::time_limit, &P::set_time_limit, docs);
}

void BindTiming(py::class_<Timing<DWaveSamplerClient>>& cls, DocTable& docs) {
  using T = Timing<DWaveSamplerClient>;
// Makes the property name, the struct member and the docstring key out of one token, so they
// cannot drift apart. qpu_sampling_time, for instance, becomes the string for the property and for
// Lookup as well as the member read in the lambda. The macro is undefined after its last use
// because it would otherwise stay visible to later code in the same translation unit.
#define LIBSORN_TIMING_FIELD(field) \
  cls.def_property_readonly(#field, [](const T& t) { return t.field; }, docs.Lookup(#field));
  LIBSORN_TIMING_FIELD(qpu_access_time)
  LIBSORN_TIMING_FIELD(qpu_programming_time)
  LIBSORN_TIMING_FIELD(qpu_sampling_time)
  LIBSORN_TIMING_FIELD(qpu_anneal_time_per_sample)
  LIBSORN_TIMING_FIELD(qpu_readout_time_per_sample)
  LIBSORN_TIMING_FIELD(qpu_delay_time_per_sample)
  LIBSORN_TIMING_FIELD(total_post_processing_time)
  LIBSORN_TIMING_FIELD(post_processing_overhead_time)
  LIBSORN_TIMING_FIELD(qpu_access_overhead_time)
#undef LIBSORN_TIMING_FIELD
}

// Chosen over the QPU overload by the type of the class object that DeclareOceanClient passes in.
// Values are copied out and no setter is bound, so Python can read a timing but cannot alter it.
void BindTiming(py::class_<Timing<LeapHybridSamplerClient>>& cls, DocTable& docs) {
  using T = Timing<LeapHybridSamplerClient>;
  cls.def_property_readonly(
      "qpu_access_time", [](const T& t) { return t.qpu_access_time; },
      docs.Lookup("qpu_access_time"));
  cls.def_property_readonly(
      "run_time", [](const T& t) { return t.run_time; }, docs.Lookup("run_time"));
  cls.def_property_readonly(
      "charge_time", [](const T& t) { return t.charge_time; }, docs.Lookup("charge_time"));
}

// One family: parameter, client, result, (solution,) timing classes.
template <class Kind>
void DeclareOceanClient(py::module_& module, const std::string& name,
                        const std::string& parameters_qualified) {
  using Client = client::OceanClient<Kind>;
  using Parameters = typename Client::Parameters;
  using Result = ClientResult<Client>;
  using ClientTiming = Timing<Client>;

  InstallClientPythonHooks();
  // A plain conditional is enough here, since both functions return a DocTable and compile for
  // either kind. The tables can be locals of this function because pybind11 copies the docstrings
  // it is given.
  DocTable parameter_docs = kQpu<Kind> ? QpuParameterDocs() : HybridParameterDocs();
  DocTable client_docs = ClientDocs<Kind>();
  DocTable result_docs = ResultDocs<Kind>(name);
  DocTable solution_docs =
      kQpu<Kind> ? ClientSolutionDocs(":obj:`list`",
                                      "The number of identical solutions found in a single "
                                      "calculation.")
                 : ClientSolutionDocs(":obj:`list:");
  DocTable timing_docs = TimingDocs<Kind>();

  // The class name joins the client's name and the last part of the qualified type name, giving
  // for instance DWaveSamplerClientQuantumSolverParametersOcean, the name that the parameters
  // docstring links to. module_local keeps the registration private to this extension module, so
  // another module may bind the same C++ type without a clash.
  py::class_<Parameters> parameters(module, (name + LastComponent(parameters_qualified)).c_str(),
                                    parameter_docs.Lookup("__class__"), py::module_local());
  // Has to be if constexpr: the class object has a different type for each kind, and the call in
  // the branch not taken would not compile.
  if constexpr (kQpu<Kind>) {
    BindQpuParameters(parameters, parameter_docs);
  } else {
    BindHybridParameters(parameters, parameter_docs);
  }

  py::class_<Client> cls(module, name.c_str(), client_docs.Lookup("__class__"), py::module_local());
  // The result class exists before `solve` is bound, so that a call that
  // matches no overload names it as Python knows it.
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  BindClientMethods(cls, client_docs);
  // An empty argument is skipped, so the value that the default-constructed Client holds stays in
  // place, and passing an empty string is the same as leaving the argument out. With token alone
  // given, just set_token is called. The setters run in the order token, solver, url, proxy, and
  // an exception from one of them makes the Python constructor raise.
  cls.def(py::init([](const std::string& token, const std::string& solver, const std::string& url,
                      const std::string& proxy) {
            Client c;
            if (!token.empty()) c.set_token(token);
            if (!solver.empty()) c.set_solver(solver);
            if (!url.empty()) c.set_url(url);
            if (!proxy.empty()) c.set_proxy(proxy);
            return c;
          }),
          py::arg("token") = "", py::arg("solver") = "", py::arg("url") = "", py::arg("proxy") = "");
  BindConnectionSettings(cls, std::array{"url", "token", "proxy"}, client_docs);
  Setting(cls, "solver", &Client::solver, &Client::set_solver, client_docs);
  cls.def_property_readonly("solver_names", &Client::solver_names,
                            client_docs.Lookup("solver_names"));
  // Returns a reference into the client, and reference_internal keeps the client alive as long as
  // that reference is in use. A statement such as client.parameters.num_reads = 100 thus changes
  // the client itself, and a saved parameters object stays valid after the last name for the
  // client is gone. A copy would swallow such writes.
  cls.def_property_readonly(
      "parameters", [](Client& c) -> Parameters& { return c.parameters; },
      py::return_value_policy::reference_internal, client_docs.Lookup("parameters"));

  BindClientResultMethods(result, result_docs);
  // ClientSolution is one class shared between clients and made by whichever registers first, so
  // these texts take effect just in that case.
  DeclareClientSolution(module, solution_docs);

  py::class_<ClientTiming> timing(module, (name + "ResultTiming").c_str(),
                                  timing_docs.Lookup("__class__"), py::module_local());
  timing.def("__call__", [](const ClientTiming& t) { return t(); });
  BindTiming(timing, timing_docs);
}

}  // namespace
}  // namespace dwave_binding

// The qualified type name is a string from which DeclareOceanClient takes the last part for the
// class name; it does not choose the C++ type, which comes from QpuKind. If the struct is renamed,
// the Python name stays until this string is changed too.
void DeclareDWaveSamplerClient(py::module_& module, const std::string& name) {
  using namespace dwave_binding;
  DeclareOceanClient<client::dwave::QpuKind>(module, name,
                                             "libsorn::client::dwave::QuantumSolverParametersOcean");
}

void DeclareLeapHybridSamplerClient(py::module_& module, const std::string& name) {
  using namespace dwave_binding;
  DeclareOceanClient<client::dwave::HybridKind>(
      module, name, "libsorn::client::dwave::LeapHybridSolverParameters");
}

}  // namespace libsorn::bind
