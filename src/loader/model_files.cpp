#include "loader/model_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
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

// Flags by name for the names of the rows: an open-addressing table of
// views into the constraints' labels and the names made, read once per
// clamp. One table of small slots, sized once from the labels that can
// clash, keeps a model of many clamps from paying a node and a string for
// each.
class FileRows::NameTable {
 public:
  static constexpr std::uint8_t kRowGe = 1;  // a one-row constraint's label is <key>_ge
  static constexpr std::uint8_t kRowLe = 2;  // a one-row constraint's label is <key>_le
  static constexpr std::uint8_t kClamp = 4;  // the label of a labelled clamp
  static constexpr std::uint8_t kBase = 8;   // a clamp's base: its rows are <key>_ge, <key>_le

  struct Slot {
    const char* data = nullptr;
    // Of a labelled clamp's label: the least k that its next made base
    // <label>_<k> may have (0 before the first).
    std::size_t next = 0;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
  };

  explicit NameTable(std::size_t entries) { Resize(entries); }

  std::uint8_t Get(std::string_view name) const { return slots_[Probe(name)].flags; }
  // The slot of a name in the table, valid until the next Add.
  Slot& At(std::string_view name) { return slots_[Probe(name)]; }
  // Adds flags to a name's, returning the flags it had. `name` must outlive
  // the table.
  std::uint8_t Add(std::string_view name, std::uint8_t flags) {
    if (4 * (used_ + 1) > 3 * slots_.size()) Resize(2 * used_ + 2);
    Slot& s = slots_[Probe(name)];
    if (!s.data) {
      s.data = name.data();
      s.size = static_cast<std::uint32_t>(name.size());
      ++used_;
    }
    const std::uint8_t had = s.flags;
    s.flags |= flags;
    return had;
  }

 private:
  std::size_t Probe(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(name) & mask;
    while (slots_[i].data && std::string_view(slots_[i].data, slots_[i].size) != name) {
      i = (i + 1) & mask;
    }
    return i;
  }
  void Resize(std::size_t entries) {
    std::size_t n = 16;
    while (3 * n < 4 * entries) n <<= 1;
    std::vector<Slot> old(n);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old) {
      if (!s.data) continue;
      Slot& moved = slots_[Probe(std::string_view(s.data, s.size))];
      moved = s;
      ++used_;
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

FileRows::FileRows(const std::vector<ConstraintTerm<Binary, double, double>>& terms)
    : terms_(terms) {}
FileRows::~FileRows() = default;

// The base of the names of a clamp's two rows, <base>_ge and <base>_le. Every
// other constraint is one row named by its label; a name is taken when a
// one-row constraint has it or a clamp's rows have it already. The
// unlabelled clamps are named first, from the labels alone: "clamp<position>",
// with "_" after "clamp" while one of its names is a one-row constraint's
// label or the base is a labelled clamp's label. Then the labelled ones, in
// the order of the constraints: a clamp keeps its label unless one of its
// names is taken (an earlier clamp with the same label among them);
// otherwise it is <label>_<k>, k the least number from 2 whose names are not
// taken and for which <label>_<k> is no clamp's label (a later clamp keeps
// its own) and no earlier clamp's base. Names are only ever taken, never
// freed, so the search for a label's k goes on from where it last stopped:
// N clamps sharing a label are named in time linear in N.
std::string FileRows::RangeName(const Constraint<Binary, double>& c, std::size_t position) {
  if (names_state_ == NamesState::kUnread) ReadNames();
  if (names_state_ == NamesState::kOwn) {
    return c.label.empty() ? "clamp" + std::to_string(position) : c.label;
  }
  return c.label.empty() ? UnlabelledBase(position) : LabelledBase(c.label);
}

std::string FileRows::UnlabelledBase(std::size_t position) const {
  using T = NameTable;
  const std::string number = std::to_string(position);
  std::string base = "clamp" + number;
  while (names_->Get(base) & (T::kRowGe | T::kRowLe | T::kClamp)) {
    base.insert(base.size() - number.size(), 1, '_');
  }
  return base;
}

std::string FileRows::LabelledBase(const std::string& label) {
  using T = NameTable;
  constexpr std::uint8_t kTaken = T::kRowGe | T::kRowLe | T::kBase;
  T::Slot& own = names_->At(label);  // in the table: a labelled clamp's
  if (!(own.flags & kTaken)) {
    own.flags |= T::kBase;
    return label;
  }
  std::size_t k = std::max<std::size_t>(own.next, 2);
  std::string base = label + '_';
  const std::size_t stem = base.size();
  for (;; ++k) {
    base.resize(stem);
    base += std::to_string(k);
    if (!(names_->Get(base) & (kTaken | T::kClamp))) break;
  }
  own.next = k + 1;  // before the Add, which may move the slots
  const std::string& made = made_.emplace_back(std::move(base));
  names_->Add(made, T::kBase);
  return made;
}

// Reads the labels once, before the first clamp's names are made. Where no
// name can clash (no one-row constraint's label ends in "_ge" or "_le", no
// two clamps share a label, and no labelled clamp's label begins with
// "clamp" beside an unlabelled clamp) every clamp's names are its own, and
// the table goes.
void FileRows::ReadNames() {
  using T = NameTable;
  const auto stem = [](const std::string& label, std::string_view suffix) {
    return label.size() > suffix.size() &&
           std::string_view(label).substr(label.size() - suffix.size()) == suffix;
  };
  std::size_t stems = 0;
  std::size_t labelled = 0;
  bool unlabelled = false;
  bool clamp_like = false;
  // A label "clamp", "clamp_", ...: its made bases "clamp_<k>", ... may be an
  // unlabelled clamp's.
  bool clamp_stem = false;
  for (const auto& [d, weight] : terms_) {
    if (!Split(d)) {
      stems += stem(d.label, kLowerSuffix) || stem(d.label, kUpperSuffix);
    } else if (d.label.empty()) {
      unlabelled = true;
    } else {
      ++labelled;
      if (d.label.starts_with("clamp")) {
        clamp_like = true;
        clamp_stem = clamp_stem || d.label.find_first_not_of('_', 5) == std::string::npos;
      }
    }
  }
  auto names = std::make_unique<NameTable>(stems + labelled);
  bool repeated = false;
  for (const auto& [d, weight] : terms_) {
    if (!d.label.empty() && Split(d)) {
      repeated = (names->Add(d.label, T::kClamp) & T::kClamp) || repeated;
    }
  }
  if (stems == 0 && !repeated && !(unlabelled && clamp_like)) {
    names_state_ = NamesState::kOwn;
    return;
  }
  for (const auto& [d, weight] : terms_) {
    if (Split(d)) continue;
    const std::string_view label = d.label;
    if (stem(d.label, kLowerSuffix)) {
      names->Add(label.substr(0, label.size() - kLowerSuffix.size()), T::kRowGe);
    } else if (stem(d.label, kUpperSuffix)) {
      names->Add(label.substr(0, label.size() - kUpperSuffix.size()), T::kRowLe);
    }
  }
  names_ = std::move(names);
  names_state_ = NamesState::kTable;
  if (unlabelled && clamp_stem) {
    for (std::size_t i = 0; i < terms_.size(); ++i) {
      const auto& d = terms_[i].first;
      if (d.label.empty() && Split(d)) {
        names_->Add(made_.emplace_back(UnlabelledBase(i + 1)), T::kBase);
      }
    }
  }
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
    const std::string base = RangeName(c, position);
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
