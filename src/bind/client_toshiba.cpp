// The Python classes of the SBM client, registered through the shared client
// binding templates.

#include "bind/client_toshiba.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <pybind11/stl.h>

#include "bind/client_binder.hpp"
#include "client/toshiba/sbm_client.hpp"
#include "client/toshiba/sqbm2_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace toshiba_binding {
using client::ClientResult;
using client::ClientSolution;
using client::Timing;
using client::ToshibaSbmClient;
using client::ToshibaSqbm2Client;
namespace toshiba = client::toshiba;

namespace {

// The three literals join into one reStructuredText link with no break inside it. The docstrings
// that use it add the closing space, full stop and newline themselves, so none belongs here.
constexpr const char* kManualLink =
    "`Simulated Bifurcation Machine User Manual "
    "<https://www.global.toshiba/content/dam/toshiba/jp/products-solutions/ai-iot/sbm/pdf/"
    "user_manual_en_v1_20.pdf>`_";

// Puts the type into a Sphinx `:obj:` role before passing it to TypedDoc, so callers give a bare
// name such as "str". A leading `~`, as in "~tessary.client.X", makes Sphinx show just the last
// part, "X", while still linking to the full name.
std::string Member(const std::string& description, const std::string& type) {
  return TypedDoc(description, ":obj:`" + type + "`");
}

// The class docstring, `version`, `num_bits` and `solve` of client class
// `name` ("A class for using the `client` client ..."); `solve` returns a
// `result`.
void AddClientDocs(DocTable& t, const std::string& name, const std::string& client,
                   const std::string& service, const std::string& result) {
  // The keys given to Add are the Python attribute names that the Declare functions later pass to
  // Lookup or hand over with the table. Renaming a property means changing the key here and the
  // name at its binding together.
  t.Add("__class__", F("A class for using the " + client + " client in Vantrell Tessary SDK."));
  // Attributes get an empty first text because they have no call signature. `solve` below fills
  // that place with one.
  t.Add("version", F(""), F(Member("Get the API version string of the " + service + ".", "str")));
  t.Add("num_bits", F(""), F(Member("The maximum number of available variables.", "int")));
  // The signature is written out as a general one because `solve` has several overloads taking
  // different types. The two setup lines go into the example, and `name` must be the class name
  // Python users import, for instance "ToshibaClient" with the result "ToshibaClientResult".
  t.Add("solve", F("solve(*args, **kwargs)"),
        F(ClientSolveDocWithResult(name,
                                   "client.url = \"http://xxx.xxx.xxx.xxx\"\n"
                                   "client.parameters.timeout = 1  # timeout 1 second",
                                   result)));
  t.Add("__init__", F(""));
}

// The settings both machines' clients share; `instance` names the server.
void AddConnectionDocs(DocTable& t, const std::string& instance) {
  // `instance` lands in the middle of a sentence: "SBM" gives "URL address of the SBM instance."
  // The five keys added here are the same five names that both Declare functions list for
  // BindConnectionSettings.
  t.Add("url", F(""), F(Member("URL address of the " + instance + " instance.", "str")));
  t.Add("token", F(""),
        F(Member("Set or get the API token of the " + instance + " instance.", "str")));
  t.Add("proxy", F(""), F(Member("Set or get the address of proxy server.", "str")));
  t.Add("write_request_data", F(""),
        F(Member("Set or get the file path to save request data. The default value is an empty "
                 "string, so saving is disabled.",
                 "str")));
  t.Add("write_response_data", F(""),
        F(Member("Set or get the file path to save response data. The default value is an "
                 "empty string, so saving is disabled.",
                 "str")));
}

// The result members both machines' results share: `timing` is a `timing`
// (a Python name under tessary.client), and `others` lists `element`.
void AddResultDocs(DocTable& t, const std::string& machine, const std::string& timing,
                   const std::string& element) {
  // `machine` is the product name without the word "client", which the text adds: "Toshiba SBM"
  // gives "the Toshiba SBM client".
  t.Add("__class__", F("A class that provides infomation about the execution results of the " +
                       machine + " client.\n" + kManualLink + " .\n"));
  // `timing` has to match the Python name that DeclareTiming registers, or the link in the docs
  // leads nowhere. For SBM, "ToshibaClientResultTiming" is the client name "ToshibaClient"
  // followed by "ResultTiming".
  t.Add("timing", F(""),
        F(Member("A class that provides information about various calculation times.",
                 "~tessary.client." + timing)));
  t.Add("solutions", F(""),
        F(Member("A list of solutions.\nEach element of the list is "
                 ":obj:`~tessary.client.ClientSolution`.",
                 "list")));
  t.Add("annealing_time_ms", F(""),
        F(Member("[Deprecated] The annealing time in a given job, measured in milliseconds.",
                 "int")));
  t.Add("id", F(""), F(Member("Internally assigned request ID.", "str")));
  t.Add("runs", F(""), F(Member("The number of the processed executable units.", "int")));
  // `element` is the start of a sentence that the fixed text finishes, with the space supplied
  // here. "Each element is" becomes "Each element is :obj:`~tessary.client.ClientSolution`.", so
  // it must not end in a space or a full stop.
  t.Add("others", F(""),
        F(Member("A list of solutions other than the one with the best value of objective "
                 "function.\n" + element + " :obj:`~tessary.client.ClientSolution`.",
                 "list")));
  t.Add("message", F(""),
        F(Member("A message that provides information about completion condition etc.", "str")));
  t.Add("value", F(""),
        F(Member("The best value of the objective function calculated using the obtained "
                 "solution.",
                 "float")));
}

// Both machines report the same two times, so one table serves both and just the class text
// changes with `machine`. The keys must stay in step with the names bound in DeclareTiming.
DocTable TimingDocs(const std::string& machine) {
  DocTable t;
  t.Add("__class__", F("A class that provides the timing-related information about the " +
                       machine + " client."));
  t.Add("__call__", F(""));
  t.Add("wait", F(""),
        F(Member("The amount of time (in seconds) to wait in the queue for the preceding request "
                 "to finish.",
                 "float")));
  t.Add("time", F(""),
        F(Member("Net calculation time in seconds, without overhead such as data transfer\ntime.",
                 "float")));
  return t;
}

// Texts for the SBM parameter class. Several keys, such as "steps", "dt", "C" and "algo", come
// back in ResultDocs with other meanings, which is why the two classes have separate tables.
DocTable ParametersDocs() {
  DocTable t;
  // The first part is made a std::string because kManualLink is a plain pointer, and C++ cannot
  // join a literal and a pointer with `+`. The later `+ " .\n"` then works on the string as well.
  t.Add("__class__",
        F(std::string("A parameter class for the Toshiba client in Vantrell Tessary SDK.\n"
                      "For more information, see the Calculation parameters section of ") +
          kManualLink + " .\n"));
  t.Add("steps", F(""),
        F(Member("Specifies the number of steps in SBM calculation.\nThe value 0 means automatic "
                 "setup where the number of steps is dynamically determined.\nAssumed 0 if no "
                 "value is specified.",
                 "int")));
  t.Add("loops", F(""),
        F(Member("Specifies the number of loops in SBM calculation.\nSBM searches for a better "
                 "solution through repeated calculations.\nIf 0 is specified, calculation will "
                 "be repeated to the maximum calculation time.\nAssumed 1 if no value is "
                 "specified.",
                 "int")));
  t.Add("timeout", F(""),
        F(Member("Specifies the maximum calculation time in seconds.", "float")));
  t.Add("maxwait", F(""),
        F(Member("Specifies the maximum waiting time in seconds for each request.\nIf time "
                 "specified by maxwait passes during the wait in a queue, the request ends with "
                 "a timeout error.",
                 "float")));
  t.Add("target", F(""),
        F(Member("Specifies the end condition of calculation.\nThe calculation will stop when "
                 "the value of the objective function reaches the target value.",
                 "int")));
  // The blank line and the four leading spaces are part of the markup: without the blank line,
  // Sphinx would run the list into the paragraph above it. The `stats` and `algo` texts follow the
  // same pattern.
  t.Add("prefer", F(""),
        F(Member("Specifies the strategy for calculation.\nSelect ``speed`` or ``auto``.\n\n"
                 "    * ``speed``: A setup where calculation time is prioritized over accuracy.\n"
                 "    * ``auto``: A standard setup.",
                 "str")));
  t.Add("stats", F(""),
        F(Member("Specifies how to output statistical information.\nSpecify one of ``none``, "
                 "``summary`` or ``full``.\n\n"
                 "    * ``none``: Nothing is output.\n"
                 "    * ``summary``: The average, standard deviation and the best frequency are "
                 "output.\n"
                 "    * ``full``: The average, standard deviation and a histogram are output.",
                 "str")));
  // The doubled backslash is C++ escaping, so Python sees a single one in `\xi_0` and Sphinx can
  // typeset the symbol.
  t.Add("C", F(""),
        F(Member("A parameter for the calculation.\nIts definition is the constant "
                 ":math:`\\xi_0` on page 2 of `the 2019 article "
                 "<https://advances.sciencemag.org/content/5/4/eaav2372>`_ .\nSpecified by a positive floating point number.\nIf set to 0, the constant C "
                 "is automatically determined and applied to calculation.",
                 "float")));
  t.Add("dt", F(""),
        F(Member("Specifies the time differential between one step and the next in "
                 "calculation.\nSpecified as a positive floating point number.\nAssumed 1.0 if it "
                 "is not specified.",
                 "float")));
  t.Add("maxout", F(""),
        F(Member("Specifies the maximum number of output solutions.\nWith maxout as the upper "
                 "limit, the solutions found are output in order from the one with the best "
                 "value of the objective function.\nThe maximum possible value is 1000.",
                 "int")));
  // The request names the algorithm as 1.5 or 2.0, whereas the result documents its own `algo` as
  // 1 or 0. A request with 1.5 is reported as 1 and one with 2.0 as 0, so the two texts must not
  // be merged.
  t.Add("algo", F(""),
        F(Member("A parameter for selecting the algorithm for calculation.\n\n"
                 "    * :math:`1.5`: The bSBM algorithm is selected.\n"
                 "    * :math:`2.0`: The dSBM algorithm is selected.\n\n"
                 "Assumed 2.0 if no value is specified.",
                 "float")));
  t.Add("deeper", F(""),
        F(Member("The number of steps in the deeper algorithm (simulated annealing method).",
                 "int")));
  return t;
}

// Builds on the shared client and connection texts and adds the two entries worded for SBM alone,
// `solver` and `parameters`. The names given to AddClientDocs are the public Python names, not the
// C++ ones.
DocTable ClientDocs() {
  DocTable t;
  AddClientDocs(t, "ToshibaClient", "Toshiba", "Toshiba SBM/SQBM+", "ToshibaClientResult");
  t.Add("solver", F(""),
        F(Member("Specifies the type of SBM solver.\nSelect one of ``ising``, ``autoising``, "
                 "``tsp``, ``qap`` or ``shift``.\n``ising`` is the default.",
                 "str")));
  AddConnectionDocs(t, "SBM");
  t.Add("parameters", F(""),
        F(Member("The parameters of the Toshiba SBM client in Vantrell Tessary SDK.",
                 "~tessary.client.ToshibaClientParameters")));
  return t;
}

// The four member keys match the properties bound on the statistics class in
// DeclareToshibaSbmClient. Objects of that class reach Python through the result's `stats`
// property.
DocTable StatisticsDocs() {
  DocTable t;
  t.Add("__class__",
        F("The statistical information of the solutions obtained by the Toshiba SBM client."));
  t.Add("avg", F(""), F(Member("The average of the energy values.", "float")));
  t.Add("stddev", F(""), F(Member("The standard deviation of the energy values.", "float")));
  t.Add("histogram_width", F(""),
        F(Member("The width of the histogram of energy values.", "int")));
  t.Add("histogram", F(""),
        F(Member("A list where each element is a pair of energy value and number of its "
                 "occurrence (frequency).",
                 "list")));
  return t;
}

// Starts from the members that both machines' results share and adds what SBM alone reports. The
// entries from `dt` to `C` describe values that came back with an answer, not the settings that
// were sent.
DocTable ResultDocs() {
  DocTable t;
  AddResultDocs(t, "Toshiba SBM", "ToshibaClientResultTiming", "Each element of the list is");
  t.Add("NAME", F(""), F(Member("The name of the problem set by the user.", "str")));
  t.Add("dt", F(""),
        F(Member("The value of the parameter :obj:`~tessary.client.ToshibaClientParameters.dt` "
                 "expressed with two significant digits.",
                 "float")));
  t.Add("deeper", F(""),
        F(Member("The number of steps in the \"deeper algorithm\".", "int")));
  // These codes mirror the `algo` parameter in reverse order of size: 2.0 is reported as 0 and 1.5
  // as 1.
  t.Add("algo", F(""),
        F(Member("Provides information about which algorithm is employed in calculation.\n\n"
                 "    * 0: The parameter ``algo`` is 2.0 (the default) and dSBM is used.\n"
                 "    * 1: The parameter ``algo`` is 1.5 and bSBM is used.",
                 "int")));
  t.Add("steps", F(""),
        F(Member("The number of steps by which the result of the solutions has been obtained.",
                 "int")));
  t.Add("C", F(""),
        F(Member("The value of the parameter :obj:`~tessary.client.ToshibaClientParameters.C` "
                 "expressed with five significant digits.\nWhen the parameter ``C`` is set to 0, "
                 "the value that was set automatically is output.",
                 "float")));
  // The binding gives None when the answer carried no statistics, which fits the ``none`` setting
  // described here.
  t.Add("stats", F(""),
        F(Member("Statistical information.\nNothing is output when the parameter ``stats`` is "
                 "set to ``none``.",
                 "~tessary.client.ToshibaClientStatisticalInformation")));
  return t;
}

// ---- SQBM+ -------------------------------------------------------------------

// A parameter's docstring: the description lines and directly after them the
// type line, which ends the text without a newline when `last_newline` is
// false.
std::string ParameterDoc(const std::string& description, const std::string& type,
                         bool last_newline = true) {
  // With the description "Steps." and the type "int" the result is "Steps.", then ":type:
  // :obj:`int`" on the next line, then a newline. The type comes without its role, as with Member,
  // and the description must not end in a newline, or a blank line would come before the type
  // line.
  return description + "\n:type: :obj:`" + type + "`" + (last_newline ? "\n" : "");
}

// Texts for the SQBM+ parameter class, built with ParameterDoc in place of Member. Eight of the
// keys are those BindMachineSettings knows; `algo`, `algos` and `blocks` are bound one by one.
DocTable Sqbm2ParametersDocs() {
  DocTable t;
  t.Add("__class__",
        F(std::string("A parameter class for the Toshiba SQBM+ client in Vantrell Tessary SDK.\n"
                      "For more information, see the Calculation parameters section of ") +
          kManualLink + " .\n"));
  t.Add("steps", F(""),
        F(ParameterDoc("Specifies the number of steps in SQBM+ calculation.\n"
                       "The value 0 means automatic setup where the number of steps is "
                       "dynamically determined.\n"
                       "It should be set to an integer value between 0 and 100,000,000.\n"
                       "The default value is set to 0.",
                       "int")));
  // The limits and defaults here differ from the SBM text for the same name: 0 stands for
  // 100,000,000 loops, where SBM describes 0 as repeating up to the maximum calculation time. Keep
  // the two tables apart even where they look alike.
  t.Add("loops", F(""),
        F(ParameterDoc("Specifies the number of loops in SQBM+ calculation.\n"
                       "SQBM+ searches for a better solution through repeated calculations.\n"
                       "If 0 is specified, that means loops=100,000,000.\n"
                       "It should be set to an integer value between 0 and 100,000,000.\n"
                       "The default value is set to 0.",
                       "int")));
  t.Add("timeout", F(""),
        F(ParameterDoc("Specifies the maximum calculation time in seconds.\n"
                       "If the maximum computation time is reached before the computation "
                       "specified by loops is completed, the computation terminates there.\n"
                       "In this case, the best solution obtained up to that point becomes the "
                       "result of the execution.\n"
                       "The default value is specified in the system configuration file.",
                       "float")));
  t.Add("maxwait", F(""),
        F(ParameterDoc("Specifies the maximum waiting time in seconds for each request.\n"
                       "If time specified by maxwait passes during the wait in a queue, the "
                       "request ends with a timeout error.\n"
                       "The default value is specified in the system configuration file.",
                       "float")));
  t.Add("target", F(""),
        F(ParameterDoc("If target is specified, computation terminates when the evaluated value "
                       "of the objective function reaches target.\n"
                       "If loops is 0, the loop is repeated until the value of the objective "
                       "function reaches the value specified by target or times out.",
                       "int")));
  t.Add("C", F(""),
        F(ParameterDoc("A parameter for the calculation.\n"
                       "Its definition is the constant :math:`\\xi_0` on page 2 of `the 2019 "
                       "article <https://advances.sciencemag.org/content/5/4/eaav2372>`_ .\n"
                       "Specified by a positive single-precision floating-point number.\n"
                       "If set to 0, the constant C is automatically determined and applied to "
                       "calculation.",
                       "float")));
  t.Add("dt", F(""),
        F(ParameterDoc("Specifies the time step width used for time evolution of the SB "
                       "algorithm.\n"
                       "0 means automatic adjustment of the time step width is specified, and\n"
                       "SQBM+ Calculation Service will automatically vary dt internally.\n"
                       "It should be set to an floating point value between 0.0 and 1.5.",
                       "float")));
  t.Add("maxout", F(""),
        F(ParameterDoc("Specifies the maximum number of output solutions.\n"
                       "The solutions are output in order of the best value of the objective "
                       "function among the solutions found.\n"
                       "The value must be an integer greater than or equal to 1.\n"
                       "Assumed 1 if no value is specified.",
                       "int")));
  // The algorithm is documented as text here, such as 15 or 20, while SBM documents a float, such
  // as 1.5 or 2.0. Passing false leaves the docstring without its final newline, and `algos` does
  // the same.
  t.Add("algo", F(""),
        F(ParameterDoc("Specifies the calculation algorithm: 15 (bSB) as presented in `the 2021 "
                       "paper <https://www.science.org/doi/10.1126/sciadv.abe7953>`_ ,\n"
                       "or 20 (dSB) and other algorithms implemented inside SQBM+.\n"
                       "See Table 9 in User Manual for the algorithms that can be specified.\n"
                       "The calculation results may vary depending on the algorithm used.",
                       "string", false)));
  t.Add("algos", F(""),
        F(ParameterDoc("Specify multiple calculation algorithms using regular expressions.\n"
                       "If this parameter is specified, multiple algorithms specified with algos "
                       "are used instead of algo.",
                       "string", false)));
  t.Add("blocks", F(""),
        F(ParameterDoc("Specifies the number of GPU blocks used to find one solution.\n"
                       "If 0 is specified, the value of blocks is automatically adjusted.\n"
                       "It should be set to an integer value between 0 and 40.",
                       "int")));
  return t;
}

// Texts for the SQBM+ client class. It has no `solver` entry, and the setting it has beyond the
// shared ones is `request_data_type`.
DocTable Sqbm2ClientDocs() {
  DocTable t;
  AddClientDocs(t, "ToshibaSQBM2Client", "Toshiba SQBM+", "Toshiba SQBM+",
                "ToshibaSqbm2ClientResult");
  AddConnectionDocs(t, "SQBM+");
  // This text is a raw string, so its line breaks and indentation reach the docstring exactly as
  // typed, and re-indenting it with the code would change how Sphinx renders it. It carries its
  // own `:type:` line because it does not pass through Member.
  t.Add("request_data_type", F(""), F(R"(Set or get the request data format. Two types of data types are supported.
 ``'HDF5'`` and ``'MatrixMarket'``'. Default is ``'HDF5'``.

                :type: :obj:`str`

.. note::
    With ``'HDF5'``, the file saved through :obj:`write_request_data` holds HDF5 data; with ``'MatrixMarket'``, it holds text.

Note:
    If input containing linear constraints is given, the request is uniformly in HDF5 format.
    The specified value of ``request_data_type`` is then ignored.

.. admonition:: Example

    .. code-block:: python

        from tessary.client import ToshibaSQBM2Client

        client = ToshibaSQBM2Client(url="http://xxx.xxx.xxx.xxx:8000")

        client.request_data_type = "HDF5"  # the default
        client.write_request_data = "request_data.h5"

        client.request_data_type = "MatrixMarket"
        client.write_request_data = "request_data.txt"
)"));
  t.Add("parameters", F(""),
        F(Member("The parameters of the Toshiba SQBM+ client in Vantrell Tessary SDK.",
                 "~tessary.client.ToshibaSQBM2ClientParameters")));
  return t;
}

// Where the SBM result lists values such as `dt` and `steps` as members of its own, this one adds
// a single `parameters` entry and leaves the values to a nested class.
DocTable Sqbm2ResultDocs() {
  DocTable t;
  AddResultDocs(t, "Toshiba SQBM+", "ToshibaSqbm2ClientResultTiming", "Each element is");
  t.Add("parameters", F(""),
        F(Member("The value of each parameter setting used in obtaining the solution.",
                 "~tessary.client.ToshibaSqbm2ResultParameters")));
  return t;
}

// Texts for that nested class. The keys `C`, `dt` and `steps` also exist in the settings table,
// but here they mean what was used for the best solution.
DocTable Sqbm2ResultParametersDocs() {
  DocTable t;
  t.Add("__class__", F("A class that provides information about the execution parameters used "
                       "to obtain the best solution."));
  t.Add("algo", F(""), F(Member("The algorithm number used to obtain the best solution.", "int")));
  t.Add("C", F(""), F(Member("The parameter C used to obtain the best solution.", "float")));
  t.Add("dt", F(""), F(Member("The parameter dt used to obtain the best solution.", "float")));
  t.Add("steps", F(""),
        F(Member("The parameter steps used to obtain the best solution.", "int")));
  return t;
}

// The text of an enumeration setting, any letter case (ASCII letters only
// change).
std::string Lowered(std::string text) {
  // The cast to unsigned char comes first because std::tolower has undefined behaviour for
  // negative values, and bytes of UTF-8 text above 127 are negative where char is signed. Since
  // `text` was taken by value, the caller's string is left as it was.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Turns an optional enumerator into optional text. An unset value gives an empty optional, which
// pybind11's STL conversion shows to Python as None, so "not set" stays distinct from every text
// in the table.
template <class E, std::size_t N>
std::optional<std::string> TextOf(const std::optional<E>& value,
                                  const client::utility::TextTable<E, N>& table) {
  if (!value) return std::nullopt;
  return std::string(table.Text(*value));
}

// The settings both machines' parameters share, named in `order`.
template <class Parameters, std::size_t N>
void BindMachineSettings(py::class_<Parameters>& cls, const std::array<const char*, N>& order,
                         DocTable& docs) {
  using P = Parameters;
  // Goes through `order` and binds the settings in that sequence, so the array decides the order
  // in which they are added to the class. A caller can split the eight names over two calls to
  // place its own settings between them. A name that matches no branch is skipped without an
  // error, so check the spelling when adding one.
  for (const std::string_view name : order) {
    // Comparing through string_view compares characters, where two `const char*` would compare
    // addresses. All eight branches are compiled for each parameter class, so the class needs all
    // eight getters and setters even when `order` leaves some out.
    if (name == "steps") Setting(cls, "steps", &P::steps, &P::set_steps, docs);
    if (name == "loops") Setting(cls, "loops", &P::loops, &P::set_loops, docs);
    if (name == "timeout") Setting(cls, "timeout", &P::timeout, &P::set_timeout, docs);
    if (name == "maxwait") Setting(cls, "maxwait", &P::maxwait, &P::set_maxwait, docs);
    if (name == "target") Setting(cls, "target", &P::target, &P::set_target, docs);
    if (name == "C") Setting(cls, "C", &P::C, &P::set_C, docs);
    if (name == "dt") Setting(cls, "dt", &P::dt, &P::set_dt, docs);
    if (name == "maxout") Setting(cls, "maxout", &P::maxout, &P::set_maxout, docs);
  }
}

// The result fields both machines share, in two runs: `id` and `runs`, then
// `others` (views, None when the answer had none), `message` and `value`.
// SBM shows its `NAME` between the two.
template <class Result>
void BindMachineRun(py::class_<Result>& result, DocTable& docs) {
  // Binds the data members directly and without setters, since a result describes a finished run.
  // It is separate from BindMachineAnswer so that a caller can add a property between the two.
  ReadOnlyMember(result, "id", &Result::id, docs.Lookup("id"));
  ReadOnlyMember(result, "runs", &Result::runs, docs.Lookup("runs"));
}

// Binds the second run of shared fields. `messages` is captured by reference in a getter that runs
// long after this function returns, so it must outlive the bindings. Both callers pass a table at
// namespace scope, and a local table would leave the getter with a dangling reference.
template <class Result, class Table>
void BindMachineAnswer(py::class_<Result>& result, DocTable& docs, const Table& messages) {
  using Other = typename decltype(Result::others)::value_type::value_type;
  // `Other` is found by peeling `Result::others` twice, first the optional and then its list. The
  // two machines can therefore have different element types, and the typed return value puts the
  // right one into the signature Python shows.
  ReadOnlyProperty(
      result, "others",
      [](Result& r) -> py::typing::Optional<py::typing::List<Other>> {
        // None means that the answer had no such field, while a list that is present but empty
        // still goes to ViewList. Merging the two cases would hide that difference from Python
        // code.
        if (!r.others) return py::none();
        // The getter receives just the C++ reference, but the views need the Python object that
        // owns the list. pybind11 finds it from the address of `r` and its registered type, which
        // works because `r` lives inside the object whose property is being read.
        const py::handle self =
            py::detail::get_object_handle(&r, py::detail::get_type_info(typeid(Result)));
        return ViewList(self, *r.others);
      },
      docs.Lookup("others"));
  // The stored message is an enumerator, and the table passed by the caller turns it into words:
  // `message_texts` for SBM and `completion_condition_texts` for SQBM+.
  ReadOnlyProperty(
      result, "message", [&messages](const Result& r) { return std::string(messages.Text(r.message)); },
      docs.Lookup("message"));
  ReadOnlyMember(result, "value", &Result::value, docs.Lookup("value"));
}

// Timing is a template, so each client has a distinct C++ type and needs its own Python class,
// hence one call per client with its own name. `module_local` keeps the registration inside this
// extension module.
template <class Client>
void DeclareTiming(py::module_& module, const std::string& name, DocTable& docs) {
  using T = Timing<Client>;
  py::class_<T> timing(module, name.c_str(), docs.Lookup("__class__"), py::module_local());
  // Calling the object in Python forwards to the C++ call operator, so `result.timing()` gives
  // what `t()` gives.
  Def(timing, "__call__", [](const T& t) { return t(); });
  ReadOnlyMember(timing, "wait", &T::wait, docs.Lookup("wait"));
  ReadOnlyMember(timing, "time", &T::time, docs.Lookup("time"));
}

// Registers a small wrapper that can be built from one string and has no readable members. Having
// a class per kind of problem lets `solve` choose the overload by type, where plain strings would
// look alike.
template <class Data>
void DeclareData(py::module_& module, const std::string& name) {
  py::class_<Data>(module, name.c_str(), py::module_local())
      .def(py::init([](const std::string& text) { return Data{text}; }));
}

}  // namespace
}  // namespace toshiba_binding

// Registers the SBM client and its related classes. The order matters: the parameter class comes
// first, then the client, statistics and result classes are created, and just then are methods
// bound that mention them. The problem-text classes and their `solve` overloads close the
// function.
void DeclareToshibaSbmClient(py::module_& module, const std::string& name) {
  using namespace toshiba_binding;
  using Parameters = ToshibaSbmClient::Parameters;
  using Result = ClientResult<ToshibaSbmClient>;
  using Statistics = toshiba::StatisticalInformation;

  // Runs before a class is created here. DeclareToshibaSqbm2Client makes the same call, so neither
  // function relies on the other having run first.
  InstallClientPythonHooks();

  // One table per Python class, because the same key can need different texts: `dt` is a setting
  // in the first table and a reported value in the result's.
  DocTable parameters_docs = ParametersDocs();
  DocTable client_docs = ClientDocs();
  DocTable stats_docs = StatisticsDocs();
  DocTable result_docs = ResultDocs();
  DocTable solution_docs = ClientSolutionDocs();
  DocTable timing_docs = TimingDocs("Toshiba SBM");

  // Parameters.
  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::ToshibaSbmClient::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  // The first of two calls: `prefer` and `stats` are bound between `target` and `C`, which gives
  // the same order as the entries in ParametersDocs.
  BindMachineSettings(parameters, std::array{"steps", "loops", "timeout", "maxwait", "target"},
                      parameters_docs);
  // An enumeration in C++ but plain text in Python. The getter gives None while no value has been
  // set, through TextOf.
  Setting(
      parameters, "prefer",
      [](const Parameters& p) { return TextOf(p.prefer(), toshiba::prefer_texts); },
      [](Parameters& p, const std::string& text) {
        // Lowering first makes the letter case irrelevant: "SPEED" and "Speed" both reach the
        // lookup as "speed". The table's spellings must therefore be lower case to be found.
        p.set_prefer(toshiba::prefer_texts.Value(Lowered(text)));
      },
      parameters_docs);
  Setting(
      parameters, "stats",
      [](const Parameters& p) { return TextOf(p.stats(), toshiba::stats_texts); },
      [](Parameters& p, const std::string& text) {
        // The same path as for `prefer`: "Full" is looked up as "full".
        p.set_stats(toshiba::stats_texts.Value(Lowered(text)));
      },
      parameters_docs);
  // Picks up the remaining shared settings after the two enumerations.
  BindMachineSettings(parameters, std::array{"C", "dt", "maxout"}, parameters_docs);
  Setting(parameters, "algo", &Parameters::algo, &Parameters::set_algo, parameters_docs);
  Setting(parameters, "deeper", &Parameters::deeper, &Parameters::set_deeper, parameters_docs);

  // The client.
  py::class_<ToshibaSbmClient> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                                   py::module_local());
  // The classes `solve` takes and returns exist before it is bound, so that a
  // call that matches no overload names them as Python knows them; the
  // problem-text overloads follow the problem-text classes at the end.
  py::class_<Statistics> stats(module, (name + "StatisticalInformation").c_str(),
                               stats_docs.Lookup("__class__"), py::module_local());
  // This class and the statistics class above are created empty and get their members further
  // down, once the client's methods are bound. Creating a class and filling it are separate steps
  // in pybind11, which is what makes this order possible.
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  // Binds the general methods first. pybind11 tries overloads in the order they were added, so
  // those bound here are tried before the problem-text versions of `solve` added at the end.
  BindClientMethods(cls, client_docs);
  // Builds a client from up to four texts. The argument order is part of the Python interface: a
  // single positional argument is the token, so `ToshibaClient("abc")` sets the token and not the
  // URL.
  cls.def(py::init([](const std::string& token, const std::string& solver,
                      const std::string& url, const std::string& proxy) {
            ToshibaSbmClient c;
            // An empty text means "not given" and leaves the value a new client starts with.
            // Passing `url=""` therefore does not clear the URL; for that, assign the property
            // afterwards. The other three arguments work the same way.
            if (!url.empty()) c.set_url(url);
            if (!solver.empty()) c.set_solver(solver);
            if (!proxy.empty()) c.set_proxy(proxy);
            if (!token.empty()) c.set_token(token);
            return c;
          }),
          py::arg("token") = "", py::arg("solver") = "", py::arg("url") = "",
          py::arg("proxy") = "");
  // The setters of the text settings give back the text they were given.
  EchoingSetting(cls, "solver", &ToshibaSbmClient::solver, &ToshibaSbmClient::set_solver,
                 client_docs);
  // The list names which shared settings to bind. Each name needs an entry in the docs table, and
  // AddConnectionDocs supplies those five.
  BindConnectionSettings(
      cls, kConnectionSettings, client_docs,
      {"url", "token", "proxy", "write_request_data", "write_response_data"});
  // The getter returns a reference to the client's own member, so `client.parameters.timeout = 1`
  // changes the client itself. A copy would lose the assignment. The property has no setter, so
  // the object can be changed but not replaced.
  ReadOnlyProperty(
      cls, "parameters", [](ToshibaSbmClient& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));

  // Statistics.
  ReadOnlyMember(stats, "avg", &Statistics::avg, stats_docs.Lookup("avg"));
  ReadOnlyMember(stats, "stddev", &Statistics::stddev, stats_docs.Lookup("stddev"));
  ReadOnlyMember(stats, "histogram_width", &Statistics::histogram_width,
                     stats_docs.Lookup("histogram_width"));
  // Each read converts the histogram into a new Python object, so changing what Python receives
  // does not change the stored statistics.
  ReadOnlyProperty(
      stats, "histogram", [](const Statistics& s) { return py::cast(s.histogram); },
      stats_docs.Lookup("histogram"));

  // The result.
  BindClientResultMethods(result, result_docs);
  // Split from BindMachineAnswer below so that `NAME` follows `id` and `runs`, and `others`,
  // `message` and `value` come after it.
  BindMachineRun(result, result_docs);
  ReadOnlyMember(result, "NAME", &Result::NAME, result_docs.Lookup("NAME"));
  BindMachineAnswer(result, result_docs, toshiba::message_texts);
  // From here to `C` the values sit directly on the result, unlike SQBM+, which groups its values
  // in an object of their own.
  ReadOnlyMember(result, "dt", &Result::dt, result_docs.Lookup("dt"));
  ReadOnlyMember(result, "deeper", &Result::deeper, result_docs.Lookup("deeper"));
  ReadOnlyMember(result, "algo", &Result::algo, result_docs.Lookup("algo"));
  ReadOnlyMember(result, "steps", &Result::steps, result_docs.Lookup("steps"));
  ReadOnlyMember(result, "C", &Result::C, result_docs.Lookup("C"));
  // Takes the Python object instead of a `Result&` because the return below needs it as the parent
  // of the statistics.
  ReadOnlyProperty(
      result, "stats",
      [](py::object self) -> py::object {
        // Casting to a reference reaches the C++ result inside `self` without copying it. With a
        // copy, the pointer returned below would dangle as soon as this function ended.
        Result& r = self.cast<Result&>();
        if (!r.stats) return py::none();
        // The statistics object points into the result, and `reference_internal` keeps `self`
        // alive for as long as Python holds it. Code can thus keep `result.stats` and drop
        // `result`.
        return py::cast(&*r.stats, py::return_value_policy::reference_internal, self);
      },
      result_docs.Lookup("stats"));

  // Both Declare functions make this call, since both document their solutions as the one shared
  // ClientSolution class and either may be the first to need it.
  DeclareClientSolution(module, solution_docs);

  // The suffix must agree with the timing name in ResultDocs: "ToshibaClient" gives
  // "ToshibaClientResultTiming".
  DeclareTiming<ToshibaSbmClient>(module, name + "ResultTiming", timing_docs);

  // Ready-made problem texts.
  DeclareData<toshiba::TSPData>(module, name + "TspData");
  DeclareData<toshiba::QAPData>(module, name + "QapData");
  DeclareData<toshiba::ShiftData>(module, name + "ShiftData");
  {
    // The setting lasts as long as `options` does and is restored at the closing brace. The block
    // thus keeps pybind11 from adding generated signatures for these three overloads, and `solve`
    // keeps the general signature written in AddClientDocs.
    py::options options;
    options.disable_function_signatures();
    // Adds a further overload to `solve` for travelling salesman data. The argument types of the
    // three overloads differ, so their order among themselves does not matter.
    Def(cls, "solve",
        [](const ToshibaSbmClient& c, const toshiba::TSPData& d) { return c.Solve(d); });
    Def(cls, "solve",
        [](const ToshibaSbmClient& c, const toshiba::QAPData& d) { return c.Solve(d); });
    Def(cls, "solve",
        [](const ToshibaSbmClient& c, const toshiba::ShiftData& d) { return c.Solve(d); });
  }
}

// Registers the SQBM+ client in the same sequence as SBM: parameters, client, result, and then the
// members. It has no statistics or problem-text classes; in their place come a class for the
// parameters in a result and one for the other solutions.
void DeclareToshibaSqbm2Client(py::module_& module, const std::string& name) {
  using namespace toshiba_binding;
  using Parameters = ToshibaSqbm2Client::Parameters;
  using Result = ClientResult<ToshibaSqbm2Client>;
  using ResultParameters = Result::Parameters;
  using OtherSolution = Result::OtherSolution;

  InstallClientPythonHooks();

  // The tables are again kept per class. `solution_docs` is used twice below, for ClientSolution
  // and for the members of the other-solution class.
  DocTable parameters_docs = Sqbm2ParametersDocs();
  DocTable client_docs = Sqbm2ClientDocs();
  DocTable result_docs = Sqbm2ResultDocs();
  DocTable solution_docs = ClientSolutionDocs();
  DocTable timing_docs = TimingDocs("Toshiba SQBM+");
  DocTable result_parameters_docs = Sqbm2ResultParametersDocs();

  // The Python name is the client name followed by the last part of the qualified C++ name given
  // here. The docs of the client's `parameters` property link to it as
  // ToshibaSQBM2ClientParameters, so the two have to agree.
  py::class_<Parameters> parameters(
      module, (name + LastComponent("libsorn::client::ToshibaSqbm2Client::Parameters")).c_str(),
      parameters_docs.Lookup("__class__"), py::module_local());
  // All eight shared settings go in one call because nothing has to be placed between them here.
  BindMachineSettings(parameters,
                      std::array{"steps", "loops", "timeout", "maxwait", "target", "C", "dt",
                                 "maxout"},
                      parameters_docs);
  // The getters and setters of the last three settings are bound directly, with no text table in
  // between, so letter case is not changed on the way.
  Setting(parameters, "algo", &Parameters::algo, &Parameters::set_algo, parameters_docs);
  Setting(parameters, "algos", &Parameters::algos, &Parameters::set_algos, parameters_docs);
  Setting(parameters, "blocks", &Parameters::blocks, &Parameters::set_blocks, parameters_docs);

  py::class_<ToshibaSqbm2Client> cls(module, name.c_str(), client_docs.Lookup("__class__"),
                                     py::module_local());
  // The result class exists before `solve` is bound, so that a call that
  // matches no overload names it as Python knows it.
  py::class_<Result> result(module, (name + "Result").c_str(), result_docs.Lookup("__class__"),
                            py::module_local());
  BindClientMethods(cls, client_docs);
  // Uses the shared constructor, where SBM spells out its own in order to take the extra `solver`
  // argument.
  BindConnectionConstructor(cls);
  // The setters of the connection settings give back the text they were given.
  BindConnectionSettings(
      cls, kConnectionSettings, client_docs,
      {"url", "token", "proxy", "write_request_data", "write_response_data"});
  // This setting has a value at all times, so the getter returns plain text and does not go
  // through TextOf, and Python does not see None here.
  Setting(
      cls, "request_data_type",
      [](const ToshibaSqbm2Client& c) {
        return std::string(toshiba::request_data_type_texts.Text(c.request_data_type()));
      },
      [](ToshibaSqbm2Client& c, const std::string& text) {
        // "HDF5" is looked up as "hdf5" and "MatrixMarket" as "matrixmarket". Reading the property
        // afterwards gives the table's own spelling, whatever case was assigned.
        c.set_request_data_type(toshiba::request_data_type_texts.Value(Lowered(text)));
      },
      client_docs);
  // Returns a reference for the same reason as in the SBM client: assignments to its members must
  // reach this client.
  ReadOnlyProperty(
      cls, "parameters", [](ToshibaSqbm2Client& c) -> Parameters& { return c.parameters; },
      client_docs.Lookup("parameters"));

  BindClientResultMethods(result, result_docs);
  // The two runs follow each other directly, since this result has no `NAME` to put between them.
  BindMachineRun(result, result_docs);
  BindMachineAnswer(result, result_docs, toshiba::completion_condition_texts);
  // The class of this member is registered further down. That is early enough for reading it,
  // because pybind11 looks up the type when a value is converted, and this function has finished
  // by then.
  ReadOnlyMember(result, "parameters", &Result::parameters, result_docs.Lookup("parameters"));

  DeclareClientSolution(module, solution_docs);

  DeclareTiming<ToshibaSqbm2Client>(module, name + "ResultTiming", timing_docs);

  // Holds the settings behind a solution as reported in the answer. It is a different class from
  // the `parameters` registered above, which are the settings to send, so its members are bound
  // without setters.
  py::class_<ResultParameters> result_parameters(module, (name + "ResultParameters").c_str(),
                                                 result_parameters_docs.Lookup("__class__"),
                                                 py::module_local());
  ReadOnlyMember(result_parameters, "algo", &ResultParameters::algo,
                                 result_parameters_docs.Lookup("algo"));
  ReadOnlyMember(result_parameters, "C", &ResultParameters::C, result_parameters_docs.Lookup("C"));
  ReadOnlyMember(result_parameters, "dt", &ResultParameters::dt,
                 result_parameters_docs.Lookup("dt"));
  ReadOnlyMember(result_parameters, "steps", &ResultParameters::steps,
                                 result_parameters_docs.Lookup("steps"));

  // A solution that also carries its own parameters, which is why it is registered as a class
  // apart from ClientSolution.
  py::class_<OtherSolution> other(module, (name + "ResultOthersSolution").c_str(),
                                  py::module_local());
  ReadOnlyMember(other, "parameters", &OtherSolution::parameters);
  // The lambdas here and below return by value, so Python receives a copy and cannot alter the
  // stored solution through it. The texts come from the ClientSolution table, which keeps the
  // wording of the same three properties alike in both classes.
  ReadOnlyProperty(
      other, "values", [](const OtherSolution& s) { return s.values; },
      solution_docs.Lookup("values"));
  ReadOnlyProperty(
      other, "energy", [](const OtherSolution& s) { return s.energy; }, solution_docs.Lookup("energy"));
  ReadOnlyProperty(
      other, "frequency", [](const OtherSolution& s) { return s.frequency; },
      solution_docs.Lookup("frequency"));
}

}  // namespace libsorn::bind
