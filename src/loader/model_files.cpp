#include "loader/model_files.hpp"

namespace libsorn::loader {

LoadedModel LoadLp(const std::string& path, InequalityFormulation formulation,
                   std::int32_t quadratization_method) {
  return lpparser::ReadLpFile(path, formulation, quadratization_method);
}

LoadedModel LoadQplib(const std::string& path, InequalityFormulation formulation,
                      std::int32_t quadratization_method) {
  return qplib::LoadModel(path, formulation, quadratization_method);
}

void SaveQplib(BinaryQuadraticModel& model, const std::string& path) {
  model.LogicalPoly();
  // The writer checks for Ctrl-C, and the Python signal handler a check may
  // run may change the model: it is handed copies (polynomials sharing
  // their tables).
  const BinaryPoly objective = *model.logical_poly;
  const std::vector<ConstraintTerm<Binary, double, double>> terms = model.constraints;
  qplib::SaveModel(objective, terms, path);
}

}  // namespace libsorn::loader
