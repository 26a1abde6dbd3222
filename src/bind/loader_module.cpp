#include "bind/loader_module.hpp"

#include <string>
#include <utility>

#include <pybind11/typing.h>

#include "bind/in_use.hpp"
#include "client/doc_table.hpp"
#include "core/encoding.hpp"
#include "core/quadratic_model.hpp"
#include "core/quadratizer.hpp"
#include "loader/model_files.hpp"

namespace py = pybind11;

namespace libsorn::bind {

namespace {

constexpr const char* kLoadDoc = R"(Load model from %1%.

    Args:
        path (:obj:`str`):
            * The path to the %2% file.
        inequality_formulation_method (:obj:`~tessary.InequalityFormulation`):
            * The method to use to formulate inequalities.
        quadratization_method (:obj:`~tessary.QuadratizationMethod`):
            * The method to use to lower the degree of higher order polynomials.

    Returns:
        tuple containing

        * :class:`~tessary.BinaryQuadraticModel`: The model converted from the file.
        * :obj:`dict`: The dictionary whose keys are varaible names in the file and values are indices of the variables in the model.
)";

constexpr const char* kSaveDoc = R"(Save model to %1%.

    Args:
        model (:obj:`~tessary.BinaryQuadraticModel`):
            * The model to save.
        path (:obj:`str`):
            * The path to the %2% file.
)";

DocTable BuildModelFileDocTable() {
  const auto doc = [](const char* text, const char* article, const char* format) {
    return FeedDocFormat(text, std::string(article) + " " + format + " file", format);
  };
  DocTable table;
  table.Add("load_lp", MakeDocFormat(""), doc(kLoadDoc, "an", "LP"));
  table.Add("save_lp", MakeDocFormat(""), doc(kSaveDoc, "an", "LP"));
  table.Add("load_qplib", MakeDocFormat(""), doc(kLoadDoc, "a", "QPLIB"));
  table.Add("save_qplib", MakeDocFormat(""), doc(kSaveDoc, "a", "QPLIB"));
  return table;
}

using LoadResult = py::typing::Tuple<BinaryQuadraticModel, py::typing::Dict<py::str, py::int_>>;

// (model, {name: index}); names that are not UTF-8 raise the decoding error.
LoadResult ToPython(loader::LoadedModel&& loaded) {
  py::dict names;
  for (const auto& [name, index] : loaded.second) names[py::str(name)] = py::int_(index);
  py::object model = py::cast(std::move(loaded.first));
  return LoadResult(py::make_tuple(std::move(model), std::move(names)));
}

// The system reads a path up to its first NUL, so a path that holds one
// would name another file: it is refused before anything is opened, in the
// words of Python's own open().
const std::string& FilePath(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return path;
}

using Loader = loader::LoadedModel (*)(const std::string&, InequalityFormulation, std::int32_t);

template <Loader kLoad>
LoadResult Load(const std::string& path, InequalityFormulation formulation,
               QuadratizationMethod method) {
  return ToPython(kLoad(FilePath(path), formulation, static_cast<std::int32_t>(method)));
}

}  // namespace

void BindLoaderModule(py::module_& module) {
  DocTable docs = BuildModelFileDocTable();
  const auto path = py::arg("path");
  const auto formulation =
      py::arg("inequality_formulation_method") = InequalityFormulation::Default;
  const auto method = py::arg("quadratization_method") = QuadratizationMethod::ISHIKAWA_KZFD;

  module.def("load_lp", &Load<&loader::LoadLp>, path, formulation, method,
             docs.Lookup("load_lp"));
  module.def(
      "save_lp",
      [](const BinaryQuadraticModel& model, const std::string& file) {
        // The writer's copy is made once the path is accepted.
        const std::string& path = FilePath(file);
        loader::SaveLp(model, path);
      },
      py::arg("model"), path, docs.Lookup("save_lp"));
  module.def("load_qplib", &Load<&loader::LoadQplib>, path, formulation, method,
             docs.Lookup("load_qplib"));
  module.def(
      "save_qplib",
      [](BinaryQuadraticModel& model, const std::string& file) {
        const std::string& path = FilePath(file);
        // The writer checks for Ctrl-C and reads the model where it is: the
        // model is kept in use meanwhile, so that a change by the Python
        // code a check may run is refused. It may build the logical form,
        // which another call in progress may be building too: the writer
        // then reads a copy (ModelForms).
        const ModelForms forms(model, !model.logical_poly);
        forms->LogicalPoly();
        loader::SaveQplib(*forms, path);
      },
      py::arg("model"), path, docs.Lookup("save_qplib"));
}

}  // namespace libsorn::bind
