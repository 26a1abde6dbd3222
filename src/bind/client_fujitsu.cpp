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
#include "bind/constraint_binder.hpp"
#include "client/doc_table.hpp"
#include "client/fujitsu/da34_client.hpp"
#include "client/fujitsu/fujitsu_client.hpp"

namespace libsorn::bind {

namespace py = pybind11;
// This client's own helpers, apart from the other clients' (the client
// units compile in groups; see src/bind/CMakeLists.txt).
namespace fujitsu_binding {
using namespace client::fujitsu;
using client::ClientResult;
using client::Timing;

namespace {

// Registers the Python classes of the Digital Annealer clients, the first two generations through
// DeclareFujitsuClient and DA3 and DA4 through DeclareFujitsuDA34Client. Both build docstring
// tables, then register the parameter class, the client, its result, the solution class and the
// timing classes, looking texts up by property name. Parameter properties are not written out one
// by one: BindField pairs a field record from a static table with the generic GetField and
// SetField, which receive that record as an untyped pointer. Names in kProperties, in the field
// tables and in the docstring tables have to agree for this to work.
constexpr const char* kModule = ":obj:`~tessary.client.";

// Closes the role that kModule leaves open, so kModule is of no use alone. Ref of
// FujitsuDASolverClient, for example, gives a link to that name in tessary.client; the tilde makes
// Sphinx show just the last part of the path.
std::string Ref(const std::string& name) { return kModule + name + "`"; }

// ---- parameter docstrings ---------------------------------------------------------------

enum class Kind { kPT, kStandard, kExpert, kMixed };

// Sorts a parameter class into one of four wordings. The two PT classes are recognised by type and
// tested first, so their kExpertMode value plays no part; the remaining classes are split by
// kExpertMode, and whatever is neither kFalse nor kTrue counts as mixed.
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
  // Counts from zero: 0 is the first Digital Annealer and 1 is DA2, copied from the client's
  // kGenerationNumber. The text functions tell just these two apart.
  int generation;
  std::string params;  // Python class name
  std::string client;  // Python client class name

  // Links to another property of the same parameter class, so the text stays right for whichever
  // class the context describes. The named property has to exist there or the link leads nowhere;
  // SolutionModeDoc picks its target by kind accordingly.
  std::string Member(const char* name) const { return Ref(params + "." + name); }
  // The line of the DA2 expert kind's schedule settings.
  std::string ExpertLine() const {
    // Yields an empty string for other classes, so callers append it without a test. The sentence
    // brings its own line feed, which keeps the layout the same with and without it.
    return kind == Kind::kExpert && generation == 1
               ? "Enabled only when " + Member("expert_mode") + " is set to :obj:`True`.\n"
               : std::string();
  }
};

// The result keeps a backslash in front of each quotation mark: QUICK becomes nine characters, its
// five letters plus two backslashes and two quotes.
std::string Quoted(const char* text) { return std::string("\\\"") + text + "\\\""; }

// The count that COMPLETE depends on is number_replicas for the PT kinds and number_runs for the
// others, so the text links to whichever of the two applies to this class.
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

// Apart from the client's class name the text is fixed. Its sample output follows from f: q = (1,
// 0, 1) gives 0 - 1 - 1 + 1 = -1 and q = (0, 0, 0) gives 1. The second half tells users that a
// dictionary read from the property is a copy, which matches GetField: it returns the stored
// setting by value.
std::string GuidanceConfigDoc(const ParamsDocContext& c) {
  // Parentheses are needed here. With braces the compiler would prefer the initializer-list
  // constructor and build a two-character string from the codes 64 and x, instead of 64 letters.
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
         "        from tessary.client import " + c.client + "\n\n"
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
  // The blank line before the type appears only when the caller's text already ends in a line
  // feed, since just one more is added here. Without it the type would be read as part of the
  // paragraph, so each text handed in has to close its last line.
  return lines + "\n" + type + (final_newline ? "\n" : "");
}

// The range set first is the one for DA2. For generation 0 it is replaced by one of three texts,
// the last of which serves the expert and the mixed kinds alike.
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

// Generation is tested before kind, so the DA2 classes share one text whatever their kind. The
// standard text advises that runs times iterations reach 100,000: with the default of 100 runs
// that takes 1,000 iterations or more. The final line feed is left out in the first two returns
// and kept in the third.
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

// The parentheses around the conditional matter, since + binds tighter than the conditional
// operator and would otherwise take the generation as its operand.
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

// Four texts, chosen by kind and generation. Generation 0 documents an int and generation 1 a
// float, so the type line changes along with the range. ExpertLine is appended for the DA2 classes
// that are not PT, where it adds a sentence for the expert kind and nothing for the standard and
// mixed kinds.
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

// The context is unnamed because the text is the same for each class; the parameter stays so that
// the function fits the Doc pointer type of the table in ParameterDoc.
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

// The default of 100 is mentioned for generation 0 alone. For generation 1 an empty text takes its
// place, and ExpertLine follows on a new line, so a DA2 expert class gets the sentence about
// expert_mode where a DA class gets the default.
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

// Finds the text function for a property by a linear search over a static table, comparing the
// characters of the names and not their addresses. The result is built afresh from the context, so
// one row can serve several parameter classes with different wording.
std::string ParameterDoc(const ParamsDocContext& c, std::string_view name) {
  using Doc = std::string (*)(const ParamsDocContext&);
  // One row per documented parameter name. A name added to the kProperties list of a class that
  // uses ParameterDocs needs a row here as well.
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
  // Reached when a class lists a property without a row above. Throwing stops the registration at
  // once, so a forgotten docstring shows up when the classes are declared rather than as an
  // undocumented property.
  throw std::logic_error("no docstring for a parameter");
}

// Walks the same kProperties list from which DeclareFujitsuParameters later binds the properties,
// so the keys of the table match the names that are looked up. DA3 and DA4 do not pass through
// here; DA3ParameterDocs writes their entries out.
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
  // Two tests because they catch different input: isfinite rejects NaN and the infinities, and the
  // comparison rejects finite doubles beyond the largest float, about 3.4e38, such as 1e39. NaN
  // would pass the comparison, and converting an out-of-range double to float is undefined
  // behaviour.
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
    throw std::invalid_argument(std::string(name) +
                                " must be a finite number within the 32-bit float range");
  }
  // Rounds to float precision, so Python may read back a slightly different number: 0.1 comes back
  // as 0.10000000149011612. A value too small for a float, such as 1e-50, becomes zero without an
  // error.
  return static_cast<float>(value);
}

// How Python reads and writes a setting of type T: an enumeration as its
// text, a 32-bit float as a Python float, anything else as itself. `Out` is
// what the getter returns, None for an unset setting; an enumeration's
// getter is typed as a plain object.
template <class T>
struct PyValue {
  using Type = T;
  using Out = std::optional<T>;
};
template <class T>
  requires std::is_enum_v<T>
struct PyValue<T> {
  using Type = std::string;
  using Out = py::object;
};
// The Python side uses double so that SetField sees the number as given. With float here the
// narrowing would happen in pybind11's converter, before ToFloatSetting could compare the value
// with FLT_MAX and name the setting in its error.
template <>
struct PyValue<float> {
  using Type = double;
  using Out = std::optional<double>;
};

// A setting of type T seen through its Python type: the table's field is
// the payload of the shared dispatchers, so only these two plain functions
// are stamped out per parameter class and field type.
template <class Params, class T>
typename PyValue<T>::Out GetField(void* self, void* erased) {
  // Both pointers arrive untyped, and nothing checks them at run time. They are right because
  // BindField passes a function and a field record made for the same Params and T. The record's
  // slot is a pointer to an optional member of Params, so the expression yields a reference to the
  // stored optional and copies nothing yet.
  const auto& value =
      static_cast<const Params*>(self)->*static_cast<const Field<Params, T>*>(erased)->slot;
  if constexpr (std::is_enum_v<T>) {
    if (!value) return py::none();
    return py::str(std::string(EnumText(*value)));
  } else if constexpr (std::is_same_v<T, float>) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
  } else {
    // The optional is copied into the return value, so a dictionary or list read in Python is
    // detached from the client; changing an element there has no effect until the whole value is
    // assigned back.
    return value;
  }
}

// Stores a value after the check that fits its type. Every branch converts or validates before it
// assigns, so a rejected value throws and leaves the former setting in place. The incoming type
// has no unset state, hence a setting once written can be replaced but not cleared through this
// function.
template <class Params, class T>
void SetField(void* self, void* erased, const typename PyValue<T>::Type& value) {
  Params& p = *static_cast<Params*>(self);
  const auto& field = *static_cast<const Field<Params, T>*>(erased);
  if constexpr (std::is_enum_v<T>) {
    p.*field.slot = EnumFromAnyCase<T>(value);
  } else if constexpr (std::is_same_v<T, float>) {
    p.*field.slot = ToFloatSetting(field.name, value);
  } else if constexpr (std::is_same_v<T, double>) {
    // Checked is called here for its exception; its result is dropped and the value is stored as
    // given. It runs before the finiteness test, so when both would refuse a value, the caller
    // sees the message from Checked.
    field.Checked(value);
    if (!std::isfinite(value)) {
      throw std::invalid_argument(std::string(field.name) + " must be a finite number");
    }
    p.*field.slot = value;
  } else {
    p.*field.slot = field.Checked(value);
  }
}

// `field` lives in the class's static table, so the functions may keep its
// address. Python sees the accessors of the plain binding: an optional value
// out, the value in.
template <class Params, class T>
void BindField(py::class_<Params>& cls, const Field<Params, T>& field, DocTable& docs) {
  using V = typename PyValue<T>::Type;
  using Out = typename PyValue<T>::Out;
  // The shared dispatchers carry the payload as a plain void pointer, to which a pointer to const
  // does not convert. GetField and SetField cast it back to a pointer to const and do not write
  // through it.
  void* payload = const_cast<Field<Params, T>*>(&field);
  // Naming the pointer types makes the compiler check that GetField and SetField have the
  // signature the dispatchers call, with the value type taken from PyValue: std::string for an
  // enumeration, double for a float.
  const erased::Thunk<Out> get = &GetField<Params, T>;
  const erased::Thunk<void, const V&> set = &SetField<Params, T>;
  erased::AddProperty(
      cls, field.name,
      erased::MakeFunction(erased::Bind<Params, Out(const Params&)>(get, payload),
                           nullptr, py::handle(), false),
      erased::MakeFunction(erased::Bind<Params, void(Params&, const V&)>(set, payload), nullptr,
                           py::handle(), true),
      docs.Lookup(field.name));
}

// Registers a parameter class and gives it the properties in kProperties, in that order. It runs
// before the client class binds its parameters property, so that the signature there can show the
// Python name of this class.
template <class Params>
void DeclareFujitsuParameters(py::module_& module, const std::string& name, DocTable docs) {
  py::class_<Params> cls(module, name.c_str(), docs.Lookup("__class__"), py::module_local());
  for (const char* property : Params::kProperties) {
    // expert_mode is handled apart because it is answered from a compile-time constant of the
    // class instead of a field, and it is read-only. The lambda is compiled for each Params type
    // whether or not that type lists the property, so each of them has to define kExpertMode.
    if (std::string_view(property) == "expert_mode") {
      ReadOnlyProperty(
          cls, "expert_mode",
          [](const Params&) { return Params::kExpertMode == ExpertMode::kTrue; },
          docs.Lookup("expert_mode"));
      continue;
    }
    // Scans the field table for each property name, so the order of kProperties decides the order
    // of binding, not that of the table. A name that matches no field binds nothing and raises no
    // error, hence the spelling has to agree with field.name. The lambda is generic because the
    // fields differ in their value type.
    ForEachField<Params>([&](const auto& field) {
      if (std::string_view(field.name) == property) BindField(cls, field, docs);
    });
  }
}

// ---- what every Digital Annealer client binds alike --------------------------------------

// `version`, `num_bits`, `solve`, `__init__` and the connection settings.
template <class Client, std::size_t N>
void BindClientSurface(py::class_<Client>& cls, const std::array<const char*, N>& order,
                       DocTable& docs) {
  // N is deduced from the array, so callers can list the connection settings inline. DA3 and DA4
  // pass token after the two dump settings, the older clients directly after url.
  BindClientMethods(cls, docs);
  BindConnectionConstructor(cls);
  BindConnectionSettings(cls, order, docs);
}

// A read-only property: a copy of a field.
template <class T, class M>
void ReadOnly(py::class_<T>& cls, const char* name, M T::*member, DocTable& docs) {
  ReadOnlyProperty(cls, name, member, docs.Lookup(name));
}

// `parameters`: the client's own object, which keeps the client alive.
template <class Client>
void BindParametersProperty(py::class_<Client>& cls, DocTable& docs) {
  using Params = typename Client::ParametersType;
  // The lambda returns a reference, so client.parameters.number_runs = 20 reaches the client's own
  // object; returned by value, the write would go to a temporary. No setter exists, which means
  // the parameter object cannot be swapped for another, though its fields can change.
  ReadOnlyProperty(
      cls, "parameters", [](Client& c) -> Params& { return c.parameters; },
      docs.Lookup("parameters"));
}

constexpr const char* kProxyDoc =
    "The address of a proxy server.\nThe address of proxy server can be set or read from this "
    "attribute.\n\n:type: :obj:`str`\n";
constexpr const char* kRequestDumpDoc =
    "Set or get the file path to save request data. The default value is an empty string, so "
    "saving is disabled.\n\n:type: :obj:`str`\n";
constexpr const char* kResponseDumpDoc =
    "Set or get the file path to save response data. The default value is an empty string, so "
    "saving is disabled.\n\n:type: :obj:`str`\n";
constexpr const char* kVersionDoc =
    "Get the API version string of the Fujitsu Digital Annealer.\n\n:type: :obj:`str`";
constexpr const char* kAnnealingTimeDoc =
    "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n"
    ":type: :obj:`int`\n";

std::string SolutionsDoc(const std::string& display) {
  return "A list of solutions.\nEach element in the list is a "
         ":obj:`~tessary.client.ClientSolution` object.\nThe values of ``\"energy\"``, "
         "``\"configuration\"``, and ``frequency\"`` of the QuboSolution of " + display +
         " are mapped to :obj:`~tessary.client.ClientSolution.energy`, "
         ":obj:`~tessary.client.ClientSolution.values`, and "
         ":obj:`~tessary.client.ClientSolution.frequency` properties, respectively.\n\n"
         ":type: :obj:`list`\n";
}

std::string StatusDoc(const std::string& display) {
  return "The Status of the job in " + display +
         ".\n``'Deleted'`` is output as the default behavior, since Tessary SDK posts Delete "
         "request of the job after obtaining the results.\n\n:type: :obj:`str`\n";
}

// ---- client, result and timing docstrings ------------------------------------------------

struct ClientDocTables {
  DocTable client, result, solution, detailed, timing;
};

// name is the Python class name and is used to build links, with Parameters, ResultTiming and
// ResultTimingDetailed appended; DeclareFujitsuClient uses the same suffixes when it names the two
// timing classes. The parameter class is named there from Params::kName instead, so that link
// holds just when the two spellings agree.
ClientDocTables MakeClientDocTables(const std::string& name, const std::string& display,
                                    const std::string& default_url) {
  const std::string client_ref = Ref(name);
  ClientDocTables d;
  d.client.Add("__class__", F("A class for using " + display + "."));
  d.client.Add("__init__", F(""));
  d.client.Add("url", F(""),
               F("The end point url for " + display + ".\n\n    * " + default_url +
                 "\n\n:type: :obj:`str`\n"));
  d.client.Add("proxy", F(""), F(kProxyDoc));
  d.client.Add("write_request_data", F(""), F(kRequestDumpDoc));
  d.client.Add("write_response_data", F(""), F(kRequestDumpDoc));  // the same words
  d.client.Add("token", F(""), F("Authentication token for " + display + ".\n\n:type: :obj:`str`\n"));
  d.client.Add("parameters", F(""),
               F("The parameters of " + client_ref + ".\n\n:type: " + Ref(name + "Parameters")));
  d.client.Add("version", F(""), F(kVersionDoc));
  d.client.Add("num_bits", F(""),
               F("The number of available bits in " + client_ref + ".\n\n:type: :obj:`int`\n"));
  d.client.Add("solve", F(""), F(""));

  d.result.Add("__class__", F("A class that provides information about the execution results "
                              "obtained by " + client_ref + "."));
  d.result.Add("solver_input_parameters", F(""), F("Solver's set parameters and their values."));
  d.result.Add("status", F(""), F(StatusDoc(display)));
  d.result.Add("timing", F(""),
               F("Timing-related information about " + client_ref + ".\n\n:type: " +
                 Ref(name + "ResultTiming")));
  d.result.Add("solutions", F(""), F(SolutionsDoc(display)));
  d.result.Add("annealing_time_ms", F(""), F(kAnnealingTimeDoc));
  d.solution = ClientSolutionDocs();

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
  // A throwaway client supplies its own default address, so the docstring follows the code when
  // that default changes.
  ClientDocTables docs = MakeClientDocTables(name, display, Client().url());

  const std::string params_name = std::string("Fujitsu") + Params::kName;
  // ParamsDocContext is filled by position: kind, generation, parameter class name, client class
  // name. The last two are both strings, so swapping them would compile and send the links to the
  // wrong classes.
  DeclareFujitsuParameters<Params>(
      module, params_name,
      ParameterDocs<Params>(
          ParamsDocContext{KindOf<Params>(), Client::kGenerationNumber, params_name, name}));

  py::class_<Client> cls(module, name.c_str(), docs.client.Lookup("__class__"),
                         py::module_local());
  // The result class exists before `solve` is bound, so that a call that
  // matches no overload names it as Python knows it.
  py::class_<Result> result(module, (name + "Result").c_str(), docs.result.Lookup("__class__"),
                            py::module_local());
  BindClientSurface(cls, std::array{"url", "token", "write_request_data", "write_response_data",
                                      "proxy"}, docs.client);
  BindParametersProperty(cls, docs.client);

  BindClientResultMethods(result, docs.result);
  // Builds a new dict at each read, with keys and values as str, so changes to it do not reach the
  // result. If a key occurred twice, the later value would win.
  ReadOnlyProperty(
      result, "solver_input_parameters",
      [](const Result& r) {
        py::dict dict;
        for (const auto& [key, value] : r.solver_input_parameters) dict[py::str(key)] = py::str(value);
        return dict;
      },
      docs.result.Lookup("solver_input_parameters"));
  // The status can be assigned as well as read. Assigning changes this result object and sends
  // nothing to the service.
  Property(
      result, "status", [](const Result& r) { return std::string(EnumText(r.status)); },
      [](Result& r, const std::string& text) {
        // Any letter case names a status.
        const std::string upper = UpperAscii(text);
        // Both sides are put in upper case before they are compared, so deleted, Deleted and
        // DELETED select the same status. Just kDone and kDeleted can be chosen; a further
        // ResponseStatus value would have to be added to this list before Python could assign it.
        for (const ResponseStatus status : {ResponseStatus::kDone, ResponseStatus::kDeleted}) {
          if (upper == UpperAscii(EnumText(status))) {
            r.status = status;
            return;
          }
        }
        // pybind11 turns std::out_of_range into a Python IndexError. The loop returns on a match,
        // so this point is reached with the status unchanged.
        throw std::out_of_range(kInvalidEnumKey);
      },
      docs.result.Lookup("status"));

  DeclareClientSolution(module, docs.solution);

  // Registered before the timing class, whose detailed property returns this type; pybind11 can
  // then write the Python name into that property's signature.
  py::class_<Detailed> detailed(module, (name + "ResultTimingDetailed").c_str(),
                                docs.detailed.Lookup("__class__"), py::module_local());
  ReadOnly(detailed, "anneal_time", &Detailed::anneal_time, docs.detailed);

  py::class_<ClientTiming> timing(module, (name + "ResultTiming").c_str(),
                                  docs.timing.Lookup("__class__"), py::module_local());
  Def(timing, "__call__", [](const ClientTiming& t) { return t(); });
  ReadOnly(timing, "cpu_time", &ClientTiming::cpu_time, docs.timing);
  ReadOnly(timing, "queue_time", &ClientTiming::queue_time, docs.timing);
  ReadOnly(timing, "solve_time", &ClientTiming::solve_time, docs.timing);
  ReadOnly(timing, "total_elapsed_time", &ClientTiming::total_elapsed_time, docs.timing);
  // Returns a reference, which takes a non-const ClientTiming, so Python works with the part
  // inside the timing object and not with a copy.
  ReadOnlyProperty(
      timing, "detailed", [](ClientTiming& t) -> Detailed& { return t.detailed; },
      docs.timing.Lookup("detailed"));
}

// ---- the third and fourth generations -----------------------------------------------------------------

// The service's name and the API version a docstring names: "FujitsuDA3Solver"
// and "V3", or "FujitsuDA4Solver" and "V4".
struct Generation34 {
  std::string solver;
  std::string version;
  // The digit is a character, not a number: '3' gives FujitsuDA3Solver and V3. Wrapping the
  // literals in std::string matters, because a literal plus a char is pointer arithmetic that
  // compiles. The text builders compare version with V3 or V4, so another digit would get a mix of
  // both wordings.
  explicit Generation34(char digit)
      : solver(std::string("FujitsuDA") + digit + "Solver"), version(std::string("V") + digit) {}
};

// Lays out one entry as the summary, the details, an empty line and the type. Texts are to be
// passed without a trailing line feed, since the breaks are added here.
std::string DA3Property(const char* first, const std::string& second, const char* type) {
  return std::string(first) + "\n" + second + "\n\n:type: :obj:`" + type + "`\n";
}

// Used for both num_run and num_group, because the two multiply to the number of parallel trials;
// the documented defaults 16 and 1 give 16 * 1 = 16.
std::string DA3ParallelTrials(const std::string& params, const char* default_value) {
  return "It should be set to an integer between 1 and 16. The number of trials in parallel is "
         "given by :class:`~tessary.client." + params + ".num_run` :math:`\\times` "
         ":class:`~tessary.client." + params + ".num_group`. The default value is " +
         default_value + ".";
}

// Opens with a line feed, which after the one that ends a DA3Property text gives the blank line
// before the Note section. The sample session shows the effect of reading a copy: the element
// assignment leaves the dictionary as it was, and assigning a new one replaces it.
std::string DA3MapNote(const char* name, const std::string& client) {
  return std::string("\nNote:\n    Modifying each element of ``") + name +
         "`` by direct reference is not supported.\n    If you need to replace one or more "
         "elements, the entire dictionary needs to be redefined.\n\n    .. code-block:: python\n\n"
         "        from tessary.client import " + client + "\n\n"
         "        client = " + client + "(token=\"" + std::string(64, 'x') + "\")\n"
         "        client.parameters." + name + " = {\"0\": True, \"1\": False}\n\n"
         "    >>> client.parameters." + name + "\n    {'1': False, '0': True}\n"
         "    >>> client.parameters." + name + "[\"0\"] = False  # Dictionary elements cannot be "
         "replaced by direct reference.\n    >>> client.parameters." + name + "\n"
         "    {'1': False, '0': True}\n    >>> client.parameters." + name +
         " = {\"0\": False, \"1\": True}  # Redefition of the entire dictionary can replace "
         "dictionary elements.\n    >>> client.parameters." + name + "\n    {'1': True, '0': False}\n";
}

// Takes params for links to sibling settings and client for the code samples. The keys have to
// cover the kProperties of both parameter classes, since the table goes straight to
// DeclareFujitsuParameters, which looks up a text for each field it binds.
DocTable DA3ParameterDocs(const Generation34& g, const std::string& params,
                          const std::string& client) {
  DocTable t;
  t.Add("__class__", F("A class that handles the parameters of " + Ref(client) +
                       ".\nFor more information, see the \"" + g.solver + "\" schemas of the "
                       "Digital Annealer API reference (QUBO API " + g.version + ")."));
  const auto add = [&t](const char* name, const std::string& text) { t.Add(name, F(""), F(text)); };
  // The documented ceiling depends on the generation, 1800 seconds for V3 and 3600 otherwise; the
  // default of 10 is the same.
  add("time_limit_sec", DA3Property("The upper limit of the execution time in the unit of second.",
                                    std::string("It should be set to an integer value between 1 and ") +
                                        (g.version == "V3" ? "1800" : "3600") +
                                        ". If it is not specified, the default value is 10.",
                                    "int"));
  add("target_energy",
      DA3Property("Targeted energy value.",
                  "The range of the value is between :math:`-2^{126}` and :math:`2^{126}`. When "
                  "the minimum value of energy reaches the specified target_energy value, the "
                  "calculation is stopped. It is unspecified by default.", "float"));
  add("num_run", DA3Property("The number of trials computed in parallel.",
                             DA3ParallelTrials(params, "16"), "int"));
  add("num_group", DA3Property("The number of groups for trials in parallel.",
                               DA3ParallelTrials(params, "1"), "int"));
  add("num_output_solution",
      DA3Property("The number of output solutions of each of the parallel trials.",
                  "It should be set to an integer value between 1 and 1024. The default value is "
                  "set to 5.", "int"));
  add("gs_level", DA3Property("The level of global searching.",
                              "It should be set to an integer value between 0 and 100. The default "
                              "value is set to 5.", "int"));
  add("gs_cutoff", DA3Property("The level of the convergence test of the global searching.",
                               "The convergence test is turned off when set to 0. It is set to an "
                               "integer between 0 and 1000000. The default value is set to 8000.",
                               "int"));
  // Bypasses DA3Property because the text holds a bullet list, which needs its own blank lines and
  // indentation.
  add("penalty_auto_mode",
      "Selects the mode of global searching for adjusting the coefficient of constraint terms.\n"
      "It should be set to 0 or 1. The default value is set to 1.\n\n"
      "    * :math:`0`: The coefficient is set by the value in :class:`~tessary.client." + params +
      ".penalty_coef`.\n    * :math:`1`: The coefficient is automatically adjusted by taking the "
      "value in :class:`~tessary.client." + params + ".penalty_coef` as the initial value.\n\n\n"
      ":type: :obj:`int`\n");
  add("penalty_coef", DA3Property("The coefficient of constraint terms.",
                                  "It should be set to an integer between 0 to 9223372036854775807. "
                                  "The default value is set to 0.", "int"));
  add("penalty_inc_rate",
      DA3Property("A parameter for automatic adjustment of the constaint terms in the global search.",
                  "It should be set to an integer between 100 and 200. The default value is set to "
                  "150.", "int"));
  add("max_penalty_coef",
      DA3Property("The maximum value of the coefficient of constraint terms.",
                  "It is set to an integer between 0 and 9223372036854775807. If it is not "
                  "specified, it is set to 0.", "int"));
  add("guidance_config",
      DA3Property("Specifies the initial values of variables.",
                  "The initial configuration of the variables are expressed in terms of a "
                  "dictionary. The key is the index of a variable in the string form, and the "
                  "corresponding value is the initial value of the variable expressed as "
                  ":obj:`True` or :obj:`False`.", "dict") +
          "\n.. admonition:: Example\n\n    .. code-block:: python\n\n"
          "        from tessary import BinarySymbolGenerator\n"
          "        from tessary.client import " + client + "\n\n"
          "        gen = BinarySymbolGenerator()\n        q = gen.array(3)\n"
          "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1\n\n"
          "        client = " + client + "()\n        client.token = \"" + std::string(64, 'x') +
          "\"\n        client.parameters.time_limit_sec = 1\n"
          "        client.parameters.guidance_config = {\"0\": True, \"4\": False}\n\n"
          "        result = client.solve(f)\n\n    >>> f\n    2 q_0 q_1 - q_0 - q_2 + 1\n"
          "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
          "    ['energy = -1.0, q = [1. 0. 1.]', 'energy = 1.0, q = [0. 0. 0.]']\n" +
          DA3MapNote("guidance_config", client));
  add("fixed_config",
      DA3Property("Fixes the values of variables.",
                  "How the values of certain variables should be fixed is expressed in terms of a "
                  "dictionary.\nThe key is the index of a variable in the string form, and the "
                  "corresponding boolean value is the value of the variable to be fixed to "
                  ":obj:`True` or :obj:`False`.\nFor example, when the variables labeled with 0 and "
                  "1 are to be fixed to :obj:`True` and :obj:`False`, respectively, after setting "
                  "the client, you can let ``client.parameters.fixed_config = {\"0\": True, \"1\": "
                  "False}``, similarly to :obj:`~tessary.client." + client +
                  ".parameters.guidance_config`.", "dict") +
          DA3MapNote("fixed_config", client));
  // These settings are documented for DA4 alone. If the DA3 parameter class gained one of them,
  // its text would have to move out of this block, or Lookup would be asked for a key that was not
  // added.
  if (g.version == "V4") {
    add("one_hot_level",
        DA3Property("The level of the one-hot constraint search.",
                    "It should be set to an integer between 0 and 100.", "int"));
    add("one_hot_cutoff",
        DA3Property("The level of the convergence test of the one-hot constraint search.",
                    "It should be set to an integer between 0 and 1000000.", "int"));
    add("internal_penalty",
        DA3Property("Whether the one-hot constraints are also sent as penalty terms.",
                    "It should be set to 0 or 1.", "int"));
  }
  return t;
}

struct DA3DocTables {
  // Differs from ClientDocTables in having a table for progress records and none for detailed
  // timing, matching the classes that DeclareFujitsuDA34Client registers.
  DocTable client, progress, result, solution, timing;
};

DA3DocTables MakeDA3DocTables(const Generation34& g, const std::string& name,
                              const std::string& default_url) {
  DA3DocTables d;
  const std::string client_ref = Ref(name);
  d.client.Add("__class__", F("A client class for using " + g.solver + ".\n"));
  d.client.Add("url", F(""), F("The endpoint url for Fujitsu Digital Annealer " + g.version +
                               ".\n\n    * " + default_url + "\n\n:type: :obj:`str`\n"));
  d.client.Add("proxy", F(""), F(kProxyDoc));
  d.client.Add("write_request_data", F(""), F(kRequestDumpDoc));
  d.client.Add("write_response_data", F(""), F(kResponseDumpDoc));
  d.client.Add("token", F(""),
               F("Authentication token for Fujitsu Digital Annealer " + g.version +
                 ".\n\n:type: :obj:`str`\n"));
  d.client.Add("parameters", F(""), F("The parameters of " + client_ref + ".\n\n:type: " +
                                      Ref(name + "Parameters") + "\n"));
  // The two generations word the constraint switches and the timing note
  // differently.
  const bool v3 = g.version == "V3";
  // This key and the three switch entries after it are looked up by the flag strings in the loop
  // of DeclareFujitsuDA34Client, so a renamed switch has to change in both places.
  d.client.Add("set_penalty_binary_polynomial", F(""),
               F(v3 ? "When set to :obj:`True`, ``PenaltyBinaryPolynomial`` is used to handle a "
                      "problem with constraints.\nIf set to :obj:`False`, constraint terms are "
                      "converted to a penalty function and added to the input polynomial model."
                      "\n\n:type: :obj:`bool`\n"
                    : "When set to :obj:`True`, ``PenaltyBinaryPolynomial`` is used to handle "
                      "constraints.\nIf set to :obj:`False`, constraint terms are converted to "
                      "penalty functions and added to the input polynomial model."
                      "\n\n:type: :obj:`bool`\n"));
  d.client.Add("set_one_way_one_hot_groups", F(""),
               F("When set to :obj:`True`, ``one_way_one_hot_groups`` is set if the model has "
                 "one-hot constraints. The default value is set to :obj:`False`.\n\n"
                 ":type: :obj:`bool`\n"));
  d.client.Add("set_two_way_one_hot_groups", F(""),
               F("When set to :obj:`True`, ``two_way_one_hot_groups`` is set if the model has "
                 "two-way one-hot constraints. The default value is set to :obj:`False`.\n\n"
                 ":type: :obj:`bool`\n"));
  d.client.Add("set_inequalities", F(""),
               F(v3 ? "When set to :obj:`True`, ``Inequalities`` is used to handle a problem with "
                      "linear inequality constraints.\nIf set to :obj:`False`, constraint terms "
                      "are converted to a penalty function and added to the input polynomial "
                      "model or the ``PenaltyBinaryPolynomial``.\n\n:type: :obj:`bool`\n"
                    : "When set to :obj:`True`, ``Inequalities`` is used to handle linear "
                      "inequality constraints.\nIf set to :obj:`False`, constraint terms are "
                      "converted to penalty functions and added to the input polynomial model or "
                      "the ``PenaltyBinaryPolynomial``.\n\n:type: :obj:`bool`\n"));
  d.client.Add("version", F(""), F(kVersionDoc));
  d.client.Add("num_bits", F(""),
               F("The number of available variables in Fujitsu Digital Annealer " + g.version +
                 ", which is 100000."));
  // The polynomial, matrix and constraint forms are described in this one text.
  // DeclareFujitsuDA34Client turns the generated signatures off while it adds the constraint
  // overloads, so the list of overloads here is what a reader sees for them.
  d.client.Add("solve", F(""),
               F("solve(*args, **kwargs)\nSolves a given polynomial or matrix model.\n\n"
                 ".. rubric:: Overloads:\n\n* .. method:: solve(poly)\n     :noindex:\n\n"
                 "* .. method:: solve(matrix, constant)\n     :noindex:\n\n"
                 "* .. method:: solve(poly, constraints)\n     :noindex:\n\nArgs:\n"
                 "    poly (:obj:`~tessary.BinaryPoly`, :obj:`~tessary.BinaryIntPoly`, "
                 ":obj:`~tessary.IsingPoly` or :obj:`~tessary.IsingIntPoly`): Input polynomial "
                 "model\n    constraints (:obj:`~tessary.BinaryConstraints` or "
                 ":obj:`~tessary.IsingConstraints`, with a :obj:`~tessary.BinaryPoly` or "
                 ":obj:`~tessary.IsingPoly`): Constraints sent with the polynomial\n"
                 "    matrix (:obj:`~tessary.BinaryMatrix`, :obj:`~tessary.BinaryIntMatrix`, "
                 ":obj:`~tessary.IsingMatrix` or :obj:`~tessary.IsingIntMatrix`): Input matrix "
                 "model\n    constant (:obj:`int` or :obj:`float`, optional): A constant value to be "
                 "added to the above matrix. The type is set in accordance with the coefficients "
                 "of the matrix.\n\nReturns:\n    :class:`~tessary.client." + name +
                 "Result`: The result class of " + g.solver + " client is returned.\n"));

  d.progress.Add("__class__", F("A class that provides \"Progress\" of " + g.solver + ".\nSee the "
                                "\"Progress\" schema of the Digital Annealer API reference (QUBO "
                                "API " + g.version + ")."));
  d.progress.Add("energy", F(""), F("Energy value when the solution is updated.\n\n:type: :obj:`float`\n"));
  d.progress.Add("penalty_energy", F(""),
                 F("``penalty_energy`` value when the solution is updated.\nIf ``penalty_energy`` "
                   "value is not zero, one or more constraint conditions are not satisfied.\n\n"
                   ":type: :obj:`float` or :obj:`None`\n"));
  // The unit differs by generation, while the time field is bound without conversion. By these
  // texts the same second and a half reads 1.5 from DA3 and 1500 from DA4, so a script cannot
  // compare the two directly.
  d.progress.Add("time", F(""),
                 F("Elapsed time from the start of calculation in " +
                   std::string(g.version == "V3" ? "seconds" : "milliseconds") +
                   ".\n\n:type: :obj:`float`\n"));

  d.result.Add("__class__", F("A class that provides information about the execution results "
                              "obtained by " + client_ref + ".\n"));
  d.result.Add("solutions", F(""), F(SolutionsDoc(g.solver)));
  d.result.Add("timing", F(""),
               F("Timing-related information about " + g.solver + " client.\n"
                 ":obj:`~tessary.client." + name + "ResultTiming.solve_time` and "
                 ":obj:`~tessary.client." + name + "ResultTiming.total_elapsed_time` " +
                 (v3 ? "can be selected" : "are included") + ".\n\n:type: " +
                 Ref(name + "ResultTiming") + "\n"));
  d.result.Add("annealing_time_ms", F(""), F(kAnnealingTimeDoc));
  d.result.Add("progress", F(""),
               F("A list of ``progress`` of " + g.solver + ".\nEach element of the list is "
                 ":obj:`~tessary.client." + g.solver + ".ClientResultProgress` object.\n"
                 ":obj:`~tessary.client." + name + "Result.progress` has "
                 ":obj:`~tessary.client." + name + "Result.progress.time`, "
                 ":obj:`~tessary.client." + name + "Result.progress.energy`, and "
                 ":obj:`~tessary.client." + name + "Result.progress.penalty_energy` properties.\n"
                 "See the Progress Schemas of the Digital Annealer API reference (QUBO API " +
                 g.version + ").\n\n"
                 ":type: :obj:`list`\n"));
  d.result.Add("penalty_energy", F(""),
               F("A list of ``penalty_energy``.\nThe index of the list corresponds to that of "
                 ":obj:`~tessary.client." + g.solver + ".ClientResult.solutions`.\nThe values of "
                 "penalty_energy are :obj:`None` unless "
                 ":obj:`~tessary.client." + g.solver + "ClientParameters.set_penalty_binary_polynomial` "
                 "is set to :obj:`True`.\nIf the value of penalty_energy is not 0, it indicates that "
                 "the constraint condition of the problem is not satisfied.\nSee the QuboSolution "
                 "Schemas of the Digital Annealer API reference (QUBO API " + g.version + ").\n\n"
                 ":type: :obj:`list`\n"));
  d.result.Add("status", F(""), F(StatusDoc(g.solver)));
  d.solution = ClientSolutionDocs();

  d.timing.Add("__class__",
               F("A class that provides time-related information about " + g.solver + " client."));
  d.timing.Add("solve_time", F(""),
               F("The execution time of the " + g.solver + " in milliseconds.\n\n:type: :obj:`int`\n"));
  d.timing.Add("total_elapsed_time", F(""),
               F("The total time spent to find the optimal solution in milliseconds.\n\n"
                 ":type: :obj:`int`\n"));
  return d;
}

// Registers the classes of one DA3 or DA4 client. It follows DeclareFujitsuClient in outline but
// adds a progress class, the constraint overloads of solve and four constraint switches, and it
// leaves out detailed timing and the solver_input_parameters property. digit feeds the texts and
// nothing else, so it has to agree with the Client type.
template <class Client>
void DeclareFujitsuDA34Client(py::module_& module, const std::string& name, char digit) {
  using Params = typename Client::ParametersType;
  using Progress = typename Client::Progress;
  using Result = ClientResult<Client>;
  using ClientTiming = Timing<Client>;

  InstallClientPythonHooks();
  const Generation34 g(digit);
  const std::string params_name = std::string("Fujitsu") + Params::kName;
  DeclareFujitsuParameters<Params>(module, params_name, DA3ParameterDocs(g, params_name, name));
  const Client fresh;
  // DA4's url is empty until set; its docstring names the vendor's public
  // endpoint.
  DA3DocTables docs =
      MakeDA3DocTables(g, name, fresh.url().empty() ? std::string(kDA4CloudUrl) : fresh.url());

  py::class_<Client> cls(module, name.c_str(), docs.client.Lookup("__class__"), py::module_local());
  // The result class (and the progress class before it) exist before `solve`
  // is bound, so that a call that matches no overload names the result as
  // Python knows it.
  py::class_<Progress> progress(module, (name + "ResultProgress").c_str(),
                                docs.progress.Lookup("__class__"), py::module_local());
  py::class_<Result> result(module, (name + "Result").c_str(), docs.result.Lookup("__class__"),
                            py::module_local());
  // Binds the forms of solve without constraints first. pybind11 tries overloads in the order of
  // registration, so the constraint forms added below are considered after them.
  BindClientSurface(cls, std::array{"url", "write_request_data", "write_response_data", "token",
                                      "proxy"}, docs.client);
  {  // the constraint forms of solve, documented with the others
    // A scoped object: the setting made through it lasts until the closing brace, where the
    // destructor restores the earlier options. Without the inner block, signatures would stay off
    // for the properties and methods bound further down.
    py::options options;
    options.disable_function_signatures();
    // Polynomial and constraints share one variable type, so an Ising polynomial with binary
    // constraints is covered by neither this overload nor the next. The converted terms are held
    // in a named local, which lives until the solve call has returned.
    Def(cls, "solve", [](const Client& c, const Poly<Ising, double>& p,
                        const PyTermList<Ising, double>& constraints) {
      auto terms = constraints.ToTerms();
      return SolveOnCopy(c, p, terms);
    });
    Def(cls, "solve", [](const Client& c, const Poly<Binary, double>& p,
                        const PyTermList<Binary, double>& constraints) {
      auto terms = constraints.ToTerms();
      return SolveOnCopy(c, p, terms);
    });
  }
  // The four pairs must have one type for the braced list to be deduced, which holds because the
  // switches are members of Client of the same type. The flag text is used as property name and
  // docstring key. A further switch needs a pair here and a text in MakeDA3DocTables.
  for (const auto& [flag, member] :
       {std::pair{"set_penalty_binary_polynomial", &Client::set_penalty_binary_polynomial},
        std::pair{"set_one_way_one_hot_groups", &Client::set_one_way_one_hot_groups},
        std::pair{"set_two_way_one_hot_groups", &Client::set_two_way_one_hot_groups},
        std::pair{"set_inequalities", &Client::set_inequalities}}) {
    erased::AddProperty(cls, flag, erased::Accessor<Client>(member),
                        erased::Assigner<Client, bool>(member), docs.client.Lookup(flag));
  }
  BindParametersProperty(cls, docs.client);

  ReadOnly(progress, "energy", &Progress::energy, docs.progress);
  ReadOnly(progress, "penalty_energy", &Progress::penalty_energy, docs.progress);
  ReadOnly(progress, "time", &Progress::time, docs.progress);

  BindClientResultMethods(result, docs.result);
  ReadOnly(result, "progress", &Result::progress, docs.result);
  ReadOnly(result, "penalty_energy", &Result::penalty_energy, docs.result);
  // Bound without a setter, in contrast to DeclareFujitsuClient, where Python can assign the
  // status.
  ReadOnlyProperty(
      result, "status", [](const Result& r) { return std::string(EnumText(r.status)); },
      docs.result.Lookup("status"));

  DeclareClientSolution(module, docs.solution);

  py::class_<ClientTiming> timing(module, (name + "ResultTiming").c_str(),
                                  docs.timing.Lookup("__class__"), py::module_local());
  Def(timing, "__call__", [](const ClientTiming& t) { return t(); });
  ReadOnly(timing, "solve_time", &ClientTiming::solve_time, docs.timing);
  ReadOnly(timing, "total_elapsed_time", &ClientTiming::total_elapsed_time, docs.timing);
}

}  // namespace
}  // namespace fujitsu_binding

// Class names are prefix, kind and suffix joined, so Fujitsu and Client as arguments would give
// FujitsuDA3SolverClient. The last argument is the generation digit for the texts and has to match
// the C++ client in the angle brackets; the compiler cannot notice a mismatch.
void DeclareFujitsuDA34Solvers(py::module_& module, const std::string& prefix,
                             const std::string& suffix) {
  using namespace fujitsu_binding;
  DeclareFujitsuDA34Client<FujitsuDA3SolverClient>(module, prefix + "DA3Solver" + suffix, '3');
  DeclareFujitsuDA34Client<FujitsuDA4SolverClient>(module, prefix + "DA4Solver" + suffix, '4');
}

// Registers the eight clients of the first two generations. The string at the end of each call is
// wording for docstrings, whereas the name decides the Python class; the set of properties and the
// choice of texts come from the C++ client type.
void DeclareFujitsuClients(py::module_& module, const std::string& prefix,
                           const std::string& suffix) {
  using namespace fujitsu_binding;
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
