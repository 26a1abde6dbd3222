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
  qplib::SaveModel(*model.logical_poly, model.constraints, path);
}

}  // namespace libsorn::loader
