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

[[noreturn]] void RefuseRow(const std::string& name, const std::string& why) {
  throw std::invalid_argument("row " + name + ": " + why);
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

// Whether the constraint is written as two rows: a range whose polynomial is
// of degree two or less. One whose penalty is still to be computed is of
// degree two or less, or cannot be written at all.
bool FileRows::Split(const Constraint<Binary, double>& c) {
  return c.range && (c.logical_poly || !c.penalty);
}

// The names of the two rows of every split range, made at once: a labelled
// one is named by its label, with "_" after it while another row has one of
// its names (the rows of other constraints keep their labels, those of
// earlier ranges the names made for them); an unlabelled one by
// "clamp<position>", with "_" after "clamp" while one of its names is a
// label, a name made from a label or an earlier range's. Names that no other
// row has are the labels themselves.
const std::string& FileRows::RangeName(std::size_t position) {
  if (bases_.empty()) {
    bases_.resize(terms_.size());
    std::unordered_set<std::string> labels;  // every label, and a split label's names
    std::unordered_set<std::string> rows;    // the names of rows of other constraints
    for (const auto& [c, weight] : terms_) {
      labels.insert(c.label);
      if (c.range && !c.label.empty()) {
        labels.insert(c.label + std::string(kLowerSuffix));
        labels.insert(c.label + std::string(kUpperSuffix));
      }
      if (!Split(c)) rows.insert(c.label);
    }
    const auto make = [&](std::string base, std::size_t k, const std::string& number,
                          const std::unordered_set<std::string>* also) {
      const auto taken = [&](std::string_view suffix) {
        const std::string name = base + number + std::string(suffix);
        return rows.count(name) != 0 || (also && also->count(name) != 0);
      };
      while (taken(kLowerSuffix) || taken(kUpperSuffix)) base += '_';
      bases_[k] = base + number;
      rows.insert(bases_[k] + std::string(kLowerSuffix));
      rows.insert(bases_[k] + std::string(kUpperSuffix));
    };
    for (std::size_t k = 0; k < terms_.size(); ++k) {
      const auto& c = terms_[k].first;
      if (Split(c) && !c.label.empty()) make(c.label, k, "", nullptr);
    }
    for (std::size_t k = 0; k < terms_.size(); ++k) {
      const auto& c = terms_[k].first;
      if (Split(c) && c.label.empty()) make("clamp", k, std::to_string(k + 1), &labels);
    }
  }
  return bases_[position - 1];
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
    const std::string& base = RangeName(position);
    add(*c.logical_poly, ConditionKind::ge, c.range->first, base + std::string(kLowerSuffix));
    add(*c.logical_poly, ConditionKind::le, c.range->second, base + std::string(kUpperSuffix));
  } else if (c.logical_poly && c.condition) {
    add(*c.logical_poly, c.condition->EffectiveKind(), c.condition->bound, c.label);
  } else if (c.logical_poly || c.zeros == PenaltyZeros::kWhereItHolds ||
             (c.zeros == PenaltyZeros::kPolynomial && !c.condition)) {
    add(*c.penalty, ConditionKind::eq, 0.0, c.label);
  } else {
    const auto [kind, bound] = PenaltyRow(c, position);
    add(*c.penalty, kind, bound, c.label);
  }
}

// Above degree two a constraint is written through its penalty, which holds
// it exactly where its penalty, minimised over the ancillary variables, is 0:
// the penalty = 0 of the builders on data with a step, and of a polynomial
// that is its own penalty without a condition. Of a polynomial with a
// condition, the penalty minimised over the ancillary variables is the
// polynomial itself, under every reduction: the row penalty <= bound holds
// exactly where p <= bound does, and penalty = bound where p = bound, if p
// never goes below bound. Any other constraint above degree two has no row
// over the model's variables that holds exactly where it holds.
std::pair<ConditionKind, double> FileRows::PenaltyRow(const Constraint<Binary, double>& c,
                                                      std::size_t position) {
  const std::string name = c.label.empty() ? std::to_string(position) : c.label;
  if (c.zeros == PenaltyZeros::kRelaxed) {
    RefuseRow(name,
              "above degree two a constraint is written as its penalty = 0, and a relaxed "
              "penalty is 0 at only some of the assignments where the constraint holds");
  }
  if (c.zeros == PenaltyZeros::kStepless) {
    RefuseRow(name,
              "above degree two a constraint is written as its penalty = 0, and on data "
              "without a step its penalty is 0 at only some of the assignments where the "
              "constraint holds");
  }
  const ConditionKind kind = c.condition->EffectiveKind();
  const double bound = c.condition->bound;
  // A NaN bound is met nowhere, and written so (the stand-in).
  if (std::isnan(bound)) return {kind, bound};
  switch (kind) {
    case ConditionKind::ge:
    case ConditionKind::gt: {
      const std::string op = kind == ConditionKind::ge ? "ge" : "gt";
      const std::string flipped = kind == ConditionKind::ge ? "le" : "lt";
      RefuseRow(name, "penalty(p, " + op +
                          "=b) above degree two has no row that holds exactly where it holds; "
                          "penalty(-p, " + flipped + "=-b) has");
    }
    case ConditionKind::eq:
      if (bound != 0.0 && constraint::ValueRange(c.poly).first < bound - kZeroTolerance) {
        RefuseRow(name,
                  "penalty(p, eq=b) above degree two, where p may take values below b, has "
                  "no row that holds exactly where it holds");
      }
      return {kind, bound};
    default: return {kind, bound};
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
