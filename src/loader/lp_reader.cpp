// LP reader: the grammar's parse tree, then the model.
//
// The parse tree is kept flat: nodes in pre-order, each with the size of its
// subtree, so a file of a million terms costs a few dozen bytes per node and
// no allocation per node. The control below gives it the usual parse-tree
// semantics: a node is made by each selected rule that matches, and nodes made
// inside any rule that fails are dropped with it.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iomanip>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tao/pegtl.hpp>
#include <tao/pegtl/contrib/parse_tree.hpp>

#include "core/interrupt.hpp"
#include "loader/lp_grammar.hpp"
#include "loader/model_files.hpp"
#include "loader/number_text.hpp"

namespace libsorn::loader::lpparser {

namespace {

struct Node {
  NodeKind kind;
  std::uint32_t size;  // nodes in this subtree, itself included
  const char* begin;
  const char* end;  // content rules only

  std::string_view Text() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

struct FlatTree {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> marks;
  InterruptPoll poll;  // a long file can be interrupted while it is parsed

  std::uint32_t Mark() {
    if (nodes.size() >= std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("LP file too large");
    }
    poll();
    return static_cast<std::uint32_t>(nodes.size());
  }
};

template <class Rule>
inline constexpr bool kSelected = requires { Rule::kKind; };
template <class Rule>
inline constexpr bool kKeepContent = requires { Rule::kKeepContent; };
template <class Rule>
struct IsSelected : std::bool_constant<kSelected<Rule>> {};

template <class Rule>
struct TreeControl : pegtl::normal<Rule> {
  static constexpr bool kNode = kSelected<Rule>;
  // A rule with no selected rule below it can neither make nor drop nodes.
  static constexpr bool kTracked =
      kNode || !pegtl::parse_tree::internal::is_leaf<8, typename Rule::subs_t, IsSelected>;
  static constexpr bool enable = kTracked || pegtl::normal<Rule>::enable;

  template <class Input>
  static void start(const Input& in, FlatTree& t) {
    if constexpr (kTracked) {
      t.marks.push_back(t.Mark());
      if constexpr (kNode) t.nodes.push_back({Rule::kKind, 0, in.current(), nullptr});
    }
  }
  template <class Input>
  static void success(const Input& in, FlatTree& t) {
    if constexpr (kTracked) {
      const std::uint32_t at = t.marks.back();
      t.marks.pop_back();
      if constexpr (kNode) {
        Node& n = t.nodes[at];
        n.size = static_cast<std::uint32_t>(t.nodes.size() - at);
        if constexpr (kKeepContent<Rule>) n.end = in.current();
      }
    }
  }
  template <class Input>
  static void failure(const Input&, FlatTree& t) {
    if constexpr (kTracked) {
      t.nodes.resize(t.marks.back());
      t.marks.pop_back();
    }
  }
  template <class Input, class... States>
  [[noreturn]] static void raise(const Input& in, States&&...) {
    throw pegtl::parse_error("parse error", in);
  }
};

// Children of node i: i + 1, then each next sibling at j + size.
class Children {
 public:
  Children(const std::vector<Node>& nodes, std::size_t parent)
      : nodes_(nodes), first_(parent + 1), last_(parent + nodes[parent].size) {}
  struct Iterator {
    const std::vector<Node>* nodes;
    std::size_t i;
    std::size_t operator*() const { return i; }
    Iterator& operator++() {
      i += (*nodes)[i].size;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i != o.i; }
  };
  Iterator begin() const { return {&nodes_, first_}; }
  Iterator end() const { return {&nodes_, last_}; }

 private:
  const std::vector<Node>& nodes_;
  std::size_t first_;
  std::size_t last_;
};

class TreeReader {
 public:
  TreeReader(const std::vector<Node>& nodes, std::string_view input, const std::string& source)
      : nodes_(nodes), input_(input), source_(source) {}

  LoadedModel Read(InequalityFormulation formulation, std::int32_t method) {
    // grammar: objective_section, constraint_section, binary sections.
    std::vector<std::size_t> sections;
    for (std::size_t c : Children(nodes_, 0)) sections.push_back(c);
    const std::size_t objective = sections.at(0);
    std::vector<std::size_t> parts;
    for (std::size_t c : Children(nodes_, objective)) parts.push_back(c);
    const bool minimize = nodes_[parts.at(0)].kind == NodeKind::minimize;
    // A labelled objective may be empty: the zero polynomial.
    BinaryPoly objective_poly =
        parts.size() > 1 ? NodeToPoly(parts[1], /*constraint_mode=*/false, minimize) : BinaryPoly();

    BinaryQuadraticModel model(std::move(objective_poly), BinaryQuadraticModel::Terms{}, method);
    model.AddConstraints(ReadConstraints(sections.at(1), formulation));

    // Every binary section declares names; bound lines only have to fit them.
    std::set<std::string_view> declared;
    for (std::size_t k = 2; k < sections.size(); ++k) {
      if (nodes_[sections[k]].kind == NodeKind::bound) {
        CheckBound(sections[k]);
        continue;
      }
      for (std::size_t v : Children(nodes_, sections[k])) declared.insert(nodes_[v].Text());
    }
    LpNameMap names;
    names.reserve(index_.size());
    for (const auto& [name, index] : index_) {
      if (!declared.contains(name)) throw std::runtime_error("Cannot treat not-binary variables");
      names.emplace(std::string(name), index);
    }
    return {std::move(model), std::move(names)};
  }

 private:
  Index IndexOf(std::string_view name) {
    auto [it, inserted] = index_.try_emplace(name, static_cast<Index>(index_.size()));
    return it->second;
  }

  // "source:line:column: " of where the node begins.
  std::string Where(std::size_t node) const {
    const std::size_t offset = static_cast<std::size_t>(nodes_[node].begin - input_.data());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (input_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return source_ + ":" + std::to_string(line) + ":" + std::to_string(offset - line_start + 1) +
           ": ";
  }

  double Number(std::size_t node) const {
    double v = 0.0;
    const std::string_view text = nodes_[node].Text();
    if (ParseReal(text, v, /*allow_sign=*/false) != NumberStatus::kOk) {
      // The grammar admits only decimal syntax, so this is a value beyond a double.
      throw std::runtime_error(Where(node) + "number out of range: " + std::string(text));
    }
    return v;
  }

  // A bound line ("x REL v", "v REL x" or "v REL x REL v"; strict relations
  // read as the others, as in constraints) must leave the variable both
  // binary values: a bound that fixes or excludes one would change the
  // problem, which a bound line cannot do here.
  void CheckBound(std::size_t node) const {
    std::string_view name;
    std::vector<double> values;
    std::vector<NodeKind> relations;
    bool value_first = false;
    double sign = 1.0;
    for (std::size_t c : Children(nodes_, node)) {
      const NodeKind kind = nodes_[c].kind;
      if (kind == NodeKind::add || kind == NodeKind::sub) {
        sign = kind == NodeKind::sub ? -1.0 : 1.0;
      } else if (kind == NodeKind::floating_point) {
        value_first = value_first || name.empty();
        values.push_back(sign * Number(c));
        sign = 1.0;
      } else if (kind == NodeKind::variable) {
        name = nodes_[c].Text();
      } else {
        relations.push_back(kind);
      }
    }
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    // "x REL v"; a value before the variable has the relation mirrored.
    const auto narrow = [&](NodeKind relation, double v, bool mirrored) {
      const bool at_most = relation == NodeKind::le || relation == NodeKind::lt;
      const bool at_least = relation == NodeKind::ge || relation == NodeKind::gt;
      if (relation == NodeKind::eq || (mirrored ? at_least : at_most)) upper = std::min(upper, v);
      if (relation == NodeKind::eq || (mirrored ? at_most : at_least)) lower = std::max(lower, v);
    };
    for (std::size_t k = 0; k < values.size(); ++k) {
      narrow(relations.at(k), values[k], value_first && k == 0);
    }
    if (lower > 0.0 || upper < 1.0) {
      throw std::runtime_error(Where(node) + "bound leaves the binary variable " +
                               std::string(name) + " only one value or none");
    }
  }

  // linterm, quadterm_mult or quadterm_pow -> (monomial, coefficient).
  std::pair<Binary, double> Term(std::size_t node, bool constraint_mode, bool minimize) {
    double coefficient = 1.0;
    Index indices[2];
    std::size_t count = 0;
    const NodeKind kind = nodes_[node].kind;
    for (std::size_t c : Children(nodes_, node)) {
      if (nodes_[c].kind == NodeKind::floating_point) {
        coefficient = Number(c);
      } else if (nodes_[c].kind == NodeKind::variable) {
        const Index i = IndexOf(nodes_[c].Text());
        if (count < 2) indices[count++] = i;
        if (kind == NodeKind::quadterm_pow && count < 2) indices[count++] = i;
      }
    }
    if (!constraint_mode && kind != NodeKind::linterm) coefficient *= 0.5;
    if (!minimize) coefficient = -coefficient;
    return {Binary(std::span<const Index>(indices, count)), coefficient};
  }

  BinaryPoly NodeToPoly(std::size_t node, bool constraint_mode, bool minimize) {
    BinaryPoly p;
    double sign = 1.0;
    for (std::size_t c : Children(nodes_, node)) {
      switch (nodes_[c].kind) {
        case NodeKind::add: sign = 1.0; break;
        case NodeKind::sub: sign = -1.0; break;
        case NodeKind::linterm: {
          auto [m, coefficient] = Term(c, constraint_mode, minimize);
          p.AddTerm(std::move(m), sign * coefficient);
          break;
        }
        case NodeKind::quadpart_obj:
        case NodeKind::quadpart_constraint: {
          double inner = 1.0;
          for (std::size_t q : Children(nodes_, c)) {
            if (nodes_[q].kind == NodeKind::add) {
              inner = 1.0;
            } else if (nodes_[q].kind == NodeKind::sub) {
              inner = -1.0;
            } else {
              auto [m, coefficient] = Term(q, constraint_mode, minimize);
              p.AddTerm(std::move(m), sign * inner * coefficient);
            }
          }
          break;
        }
        case NodeKind::floating_point: {
          const double value = Number(c);
          p.AddTerm(Binary{}, minimize ? sign * value : -sign * value);
          break;
        }
        default: throw std::runtime_error("Parse Failed");
      }
    }
    return p;
  }

  BinaryQuadraticModel::Terms ReadConstraints(std::size_t section,
                                              InequalityFormulation formulation) {
    BinaryQuadraticModel::Terms terms;
    for (std::size_t c : Children(nodes_, section)) {
      std::vector<std::size_t> parts;
      for (std::size_t k : Children(nodes_, c)) parts.push_back(k);
      std::size_t at = 0;
      std::string label;
      if (nodes_[parts.at(at)].kind == NodeKind::constraint_name) {
        label = std::string(nodes_[parts[at]].Text());
        ++at;
      }
      const BinaryPoly left = NodeToPoly(parts.at(at++), /*constraint_mode=*/true, true);
      const NodeKind relation = nodes_[parts.at(at++)].kind;
      double bound = 0.0;
      if (nodes_[parts.at(at)].kind == NodeKind::sub) {
        bound = -Number(parts.at(at + 1));
      } else if (nodes_[parts[at]].kind == NodeKind::add) {
        bound = Number(parts.at(at + 1));
      } else {
        bound = Number(parts[at]);
      }
      switch (relation) {
        case NodeKind::eq:
          terms.emplace_back(libsorn::constraint::EqualTo<Binary, double>(left, bound, label), 1.0);
          break;
        case NodeKind::le:
        case NodeKind::lt:
          terms.emplace_back(
              libsorn::constraint::LessEqualSelect<Binary, double>(left, bound, label, formulation, 0.5),
              1.0);
          break;
        default:
          terms.emplace_back(
              libsorn::constraint::GreaterEqualSelect<Binary, double>(left, bound, label, formulation, 0.5),
              1.0);
          break;
      }
    }
    return terms;
  }

  const std::vector<Node>& nodes_;
  std::string_view input_;
  const std::string& source_;
  boost::unordered_flat_map<std::string_view, Index> index_;
};

// Echoes the line of a parse error with a caret under its column (1-based).
// A long line is cut to a window around the column, so that the echo stays
// small whatever the file holds.
void EchoErrorLine(std::string_view line, std::size_t column) {
  constexpr std::size_t kWindow = 160;
  const std::size_t offset = column > 0 ? column - 1 : 0;
  std::size_t start = 0;
  if (line.size() > kWindow) {
    start = std::min(offset > kWindow / 2 ? offset - kWindow / 2 : 0, line.size() - kWindow);
    line = line.substr(start, kWindow);
  }
  std::cerr << line << '\n' << std::string(offset - std::min(start, offset), ' ') << '^' << std::endl;
}

// Parses and reports a parse error on standard error before passing it on.
LoadedModel Parse(pegtl::memory_input<>& in, InequalityFormulation formulation,
                  std::int32_t method) {
  FlatTree tree;
  try {
    if (!pegtl::parse<grammar, pegtl::nothing, TreeControl>(in, tree) || tree.nodes.empty()) {
      throw std::runtime_error("Parse failed");
    }
  } catch (const pegtl::parse_error& e) {
    const auto& p = e.positions().front();
    std::cerr << e.what() << std::endl;
    EchoErrorLine(in.line_at(p), p.column);
    throw;
  }
  const std::string_view input(in.begin(), static_cast<std::size_t>(in.end() - in.begin()));
  return TreeReader(tree.nodes, input, in.source()).Read(formulation, method);
}

}  // namespace

LoadedModel ReadLpFile(const std::string& path, InequalityFormulation formulation,
                       std::int32_t quadratization_method) {
  pegtl::file_input<> in(path, path);
  return Parse(in, formulation, quadratization_method);
}

LoadedModel ParseLpText(std::string_view text, const std::string& source,
                        InequalityFormulation formulation, std::int32_t quadratization_method) {
  pegtl::memory_input<> in(text.data(), text.data() + text.size(), source);
  return Parse(in, formulation, quadratization_method);
}

}  // namespace libsorn::loader::lpparser
