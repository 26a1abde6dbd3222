#include "loader/model_files.hpp"

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace libsorn::loader {

bool RowReadsBack(const BinaryPoly& poly, ConditionKind kind, double bound,
                  const std::string& row) {
  // The reader sees the left side without its constant; most rows have none.
  std::optional<BinaryPoly> shifted;
  if (poly.Constant() != 0.0) {
    shifted.emplace(poly);
    shifted->Erase(Binary{});
  }
  const BinaryPoly& left = shifted ? *shifted : poly;
  try {
    BuildRow(row, [&] {
      switch (kind) {
        case ConditionKind::le:
        case ConditionKind::lt:
          return constraint::LessEqual(left, kind == ConditionKind::lt ? bound - kZeroTolerance : bound,
                                       "", constraint::SlackEncoding::kAuto);
        case ConditionKind::ge:
        case ConditionKind::gt:
          return constraint::GreaterEqual(
              left, kind == ConditionKind::gt ? bound + kZeroTolerance : bound, "",
              constraint::SlackEncoding::kAuto);
        default: return constraint::EqualToRow(left, bound, "");
      }
    });
  } catch (const constraint::PenaltyRefusal&) {
    throw;
  } catch (const std::invalid_argument& e) {
    const std::string_view what = e.what();
    for (const char* never : {constraint::kOutOfRangeMessage, constraint::kBelowMinimumMessage,
                              constraint::kAboveMaximumMessage, constraint::kNanBoundMessage}) {
      if (what == never) return false;
    }
    throw;
  }
  return true;
}

const BinaryPoly& StandInRow() {
  static const BinaryPoly row = [] {
    BinaryPoly p;
    p.AddTerm(Binary{0}, kStandInCoefficient);
    return p;
  }();
  return row;
}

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
