#include "loader/model_files.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace libsorn::loader {

namespace {

// Whether the readers take back the row `poly` `kind` `rhs` (kind eq, le or
// ge; rhs the bound less `constant`, the polynomial's). They load every row
// whose bound lies within the value range of its left side, those that no
// assignment meets included; they refuse a bound outside it and a NaN bound,
// which no assignment meets either (false). Any other refusal passes on,
// naming the row.
bool RowReadsBack(const BinaryPoly& poly, double constant, ConditionKind kind, double rhs,
                  const std::string& row) {
  // The reader sees the left side without its constant; most rows have none.
  std::optional<BinaryPoly> shifted;
  if (constant != 0.0) {
    shifted.emplace(poly);
    shifted->Erase(Binary{});
  }
  const BinaryPoly& left = shifted ? *shifted : poly;
  try {
    BuildRow(row, [&] {
      switch (kind) {
        case ConditionKind::le:
          return constraint::LessEqual(left, rhs, "", constraint::SlackEncoding::kAuto);
        case ConditionKind::ge:
          return constraint::GreaterEqual(left, rhs, "", constraint::SlackEncoding::kAuto);
        default: return constraint::EqualToRow(left, rhs, "");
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

constexpr std::string_view kLowerSuffix = "_ge";
constexpr std::string_view kUpperSuffix = "_le";

}  // namespace

const BinaryPoly& StandInRow() {
  static const BinaryPoly row = [] {
    BinaryPoly p;
    p.AddTerm(Binary{0}, kStandInCoefficient);
    return p;
  }();
  return row;
}

std::string FileRows::UnlabelledRangeName(std::size_t position) {
  if (!collected_) {
    for (const auto& [c, weight] : terms_) {
      taken_.insert(c.label);
      if (c.range && !c.label.empty()) {
        taken_.insert(c.label + std::string(kLowerSuffix));
        taken_.insert(c.label + std::string(kUpperSuffix));
      }
    }
    collected_ = true;
  }
  std::string base = "clamp";
  const std::string number = std::to_string(position);
  const auto taken = [&](std::string_view suffix) {
    return taken_.count(base + number + std::string(suffix)) != 0;
  };
  while (taken(kLowerSuffix) || taken(kUpperSuffix)) base += '_';
  return base + number;
}

void FileRows::Append(const Constraint<Binary, double>& c, std::size_t position,
                      std::vector<FileRow>& rows) {
  const auto add = [&](const BinaryPoly& poly, ConditionKind kind, double bound,
                       std::string name) {
    const double constant = poly.Constant();
    double rhs = bound - constant;
    if (kind == ConditionKind::lt || kind == ConditionKind::gt) {
      rhs = constraint::NonStrictBound(poly, kind, bound);
      kind = kind == ConditionKind::lt ? ConditionKind::le : ConditionKind::ge;
    }
    const std::string row = "row " + (name.empty() ? std::to_string(position) : name);
    if (!RowReadsBack(poly, constant, kind, rhs, row)) {
      rows.push_back({&StandInRow(), ConditionKind::eq, kStandInBound, std::move(name)});
      return;
    }
    // An infinite bound that every value meets (p <= inf) cannot be written:
    // the end of the value range of the left side holds it as well.
    if (std::isinf(rhs)) {
      const auto [min, max] = constraint::ValueRange(poly);
      rhs = (kind == ConditionKind::le ? max : min) - constant;
    }
    rows.push_back({&poly, kind, rhs, std::move(name)});
  };
  if (c.logical_poly && c.range) {
    const std::string base = c.label.empty() ? UnlabelledRangeName(position) : c.label;
    add(*c.logical_poly, ConditionKind::ge, c.range->first, base + std::string(kLowerSuffix));
    add(*c.logical_poly, ConditionKind::le, c.range->second, base + std::string(kUpperSuffix));
  } else if (c.logical_poly && c.condition) {
    add(*c.logical_poly, c.condition->EffectiveKind(), c.condition->bound, c.label);
  } else {
    add(*c.penalty, ConditionKind::eq, 0.0, c.label);
  }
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
