#pragma once
// Definitions of BindQuadraticModelClass and BindModelSums; included only by
// the per-variant translation units that instantiate them.

#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <pybind11/stl.h>

#include "bind/checked_cast.hpp"
#include "bind/deferred_form.hpp"
#include "bind/in_use.hpp"
#include "bind/model_binder.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace libsorn::bind {

namespace model_detail {

// A constraint polynomial's value with every variable asked from `f`, once
// per occurrence. Products of values are integers (checked); the result is
// in the constraint's coefficient type (integer arithmetic checked).
template <class K, class C>
C EvaluateWithCallable(const Poly<K, C>& given, const py::function& f) {
  const Poly<K, C> p(given);  // the walk is over a copy: f is Python code
  C sum{};
  for (const auto& [key, c] : p) {
    std::int64_t product = 1;
    for (const Index i : key) {
      const auto v = CastInteger<std::int32_t>(CallPython(f, i), "variable value");
      if (__builtin_mul_overflow(product, std::int64_t{v}, &product)) ThrowCoefficientOverflow();
    }
    if constexpr (std::is_floating_point_v<C>) {
      sum += c * static_cast<double>(product);
    } else {
      std::int64_t term;
      if (__builtin_mul_overflow(product, std::int64_t{c}, &term)) ThrowCoefficientOverflow();
      sum = ToCoef<C>(std::int64_t{sum} + term);
    }
  }
  return sum;
}

// A call that works on a model while Python code may run (a poll of a long
// build, a callable, the objects it creates) keeps the model in use, so that
// a change by that code is refused; one that changes the model (+=) first
// asks that no other call in progress has it (ModelChanging). The model's
// stored matrix lies inside the model object, so a call reading that matrix
// also keeps the model from changing, and the other way round.
template <class Model>
InUse ModelChanging(Model& m) {
  return ChangingOf(m, kModelStore);
}

// Whether the penalty sum still gives some term its logical form.
template <class Model>
bool PenaltiesPending(const Model& m) {
  for (const auto& term : m.constraints) {
    if (!term.first.penalty) return true;
  }
  return false;
}
// Whether the stored matrix is still to be built or enlarged.
template <class Model>
bool MatrixPending(const Model& m) {
  return !m.matrix || m.matrix->size() < m.NumLogicalVariables();
}

// References to the terms of the model held by `self`, looked up by position.
template <class K, class C>
TermRef<K, C> RefTo(const py::object& self, std::size_t i) {
  auto* model = &self.cast<ModelOf<K, C>&>();
  return TermRef<K, C>{self,
                       [model, i]() -> ConstraintTerm<K, C, C>& {
                         if (i >= model->constraints.size()) {
                           throw std::out_of_range("constraint term no longer exists");
                         }
                         return model->constraints[i];
                       },
                       [model] { Written(*model, kModelStore); }};
}

// (stored matrix of the model, keeping the model alive; constant). Where it
// cannot be kept yet (ModelForms), the matrix built on the copy is handed
// out to become the model's once no call has the model (deferred_form.hpp).
template <class K, class C>
py::tuple StoredMatrix(const py::object& self) {
  auto& model = self.cast<ModelOf<K, C>&>();
  if (MatrixPending(model)) {
    const StoredMatrixState stored = StoredStateOf(model);
    if (auto pending = PendingMatrix(model, stored)) return std::move(*pending);
    const ModelForms forms(model, true);
    forms->LogicalMatrix();
    if (!forms.Kept()) return HandOutMatrix(self, model, stored, std::move(*forms->matrix), forms->constant);
  }
  py::object matrix = py::cast(&*model.matrix, py::return_value_policy::reference_internal, self);
  return py::make_tuple(matrix, model.constant);
}

// A polynomial form of the model that `make` builds where it is missing.
template <class Model, class Form, class Make>
auto PolyForm(Model& m, std::optional<Form> Model::*form, Make make) -> Form {
  if (m.*form) return *(m.*form);
  const ModelForms forms(m, true);
  ((*forms).*make)();
  return *((*forms).*form);
}

}  // namespace model_detail

template <class K, class C>
void BindQuadraticModelClass(py::module_& module, DocTable& docs) {
  using Traits = ModelBindTraits<K, C>;
  using Model = typename Traits::Model;
  using RealModel = typename Traits::RealModel;
  using P = Poly<K, C>;
  using M = TriangularMatrix<K, C>;
  using Con = Constraint<K, C>;
  using Term = PyTerm<K, C>;
  using List = PyTermList<K, C>;
  using Ref = TermRef<K, C>;
  using C2 = typename Traits::Partner;
  using P2 = Poly<K, C2>;
  using M2 = TriangularMatrix<K, C2>;
  using Con2 = Constraint<K, C2>;
  using Term2 = PyTerm<K, C2>;
  using List2 = PyTermList<K, C2>;
  using namespace model_detail;
  constexpr bool kInt = Traits::kInteger;
  (void)module;

  auto cls = py::reinterpret_borrow<py::class_<Model>>(py::type::of<Model>());
  const std::string kind = Traits::Prefix();
  const auto doc = [&docs, &kind](const char* name) {
    return py::doc(docs.Lookup(std::string(name) + kind));
  };
  const auto method_arg = py::arg("method") = QuadratizationMethod::DEFAULT;
  const auto m32 = [](QuadratizationMethod m) { return static_cast<std::int32_t>(m); };
  const auto op = py::is_operator();

  // ---- constructors from inputs of the class's own coefficient type -------------------
  {
    py::options options;
    options.disable_function_signatures();
    cls.def(py::init([] { return Model(typename Model::Terms{}, 0); }), doc("__init__"));
    cls.def(py::init([](const Model& m) { return Model(m); }));
    [&]<class... X>(std::type_identity<X>...) {
      (cls.def(py::init([m32](const P& p, const X& c, QuadratizationMethod method) {
         return MakeModel(p, c, m32(method));
       }),
               py::arg("poly"), py::arg("constraint"), method_arg),
       ...);
      (cls.def(py::init([m32](const M& m, const X& c, QuadratizationMethod method) {
         return MakeModel(m, C{}, c, m32(method));
       }),
               py::arg("matrix"), py::arg("constraint"), method_arg),
       ...);
      (cls.def(py::init([m32](const M& m, C constant, const X& c, QuadratizationMethod method) {
         return MakeModel(m, constant, c, m32(method));
       }),
               py::arg("matrix"), py::arg("constant"), py::arg("constraint"), method_arg),
       ...);
    }(std::type_identity<Con>{}, std::type_identity<Term>{}, std::type_identity<List>{});
    cls.def(py::init([m32](const P& p, QuadratizationMethod method) {
              return MakeModel(p, List{}, m32(method));
            }),
            py::arg("poly"), method_arg);
    cls.def(py::init([m32](const M& m, QuadratizationMethod method) {
              return MakeModel(m, C{}, List{}, m32(method));
            }),
            py::arg("matrix"), method_arg);
    cls.def(py::init([m32](const M& m, C constant, QuadratizationMethod method) {
              return MakeModel(m, constant, List{}, m32(method));
            }),
            py::arg("matrix"), py::arg("constant"), method_arg);
    [&]<class... X>(std::type_identity<X>...) {
      (cls.def(py::init([m32](const X& c, QuadratizationMethod method) {
         return MakeModel(P(), c, m32(method));
       }),
               py::arg("constraint"), method_arg),
       ...);
    }(std::type_identity<Con>{}, std::type_identity<Term>{}, std::type_identity<List>{});
  }
  cls.attr("__doc__") = docs.Lookup("__class__" + kind);

  // ---- real classes: the integer model and integer-coefficient inputs ----------------
  if constexpr (!kInt) {
    py::options options;
    options.disable_function_signatures();
    using IntModel = ModelOf<K, C2>;
    // The conversion checks for Ctrl-C: the source stays as it is meanwhile.
    cls.def(py::init([](const IntModel& m) {
      const InUse in_use = InUseOf(m);
      return ToRealModel(m);
    }));
    const auto with_poly = [&]<class PX, class X>(std::type_identity<PX>, std::type_identity<X>) {
      cls.def(py::init([](const PX& p, const X& c) { return AsRealModel(MakeModel(p, c)); }));
    };
    const auto with_matrix = [&]<class MX, class X>(std::type_identity<MX>, std::type_identity<X>) {
      cls.def(py::init([](const MX& m, const X& c) { return AsRealModel(MakeModel(m, 0, c)); }));
    };
    const auto with_constant = [&]<class MX, class X>(std::type_identity<MX>,
                                                      std::type_identity<X>) {
      cls.def(py::init(
          [](const MX& m, Integral<std::int32_t> constant, const X& c) {
            return AsRealModel(MakeModel(m, constant, c));
          }));
    };
    using std::type_identity;
    with_poly(type_identity<P>{}, type_identity<Con2>{});
    with_poly(type_identity<P>{}, type_identity<Term2>{});
    with_poly(type_identity<P>{}, type_identity<List2>{});
    with_poly(type_identity<P2>{}, type_identity<Con>{});
    with_poly(type_identity<P2>{}, type_identity<Con2>{});
    with_poly(type_identity<P2>{}, type_identity<Term>{});
    with_poly(type_identity<P2>{}, type_identity<Term2>{});
    with_poly(type_identity<P2>{}, type_identity<List>{});
    with_poly(type_identity<P2>{}, type_identity<List2>{});
    with_matrix(type_identity<M>{}, type_identity<Con2>{});
    with_matrix(type_identity<M>{}, type_identity<Term2>{});
    with_matrix(type_identity<M>{}, type_identity<List2>{});
    with_constant(type_identity<M>{}, type_identity<Con2>{});
    with_constant(type_identity<M>{}, type_identity<Term2>{});
    with_constant(type_identity<M>{}, type_identity<List2>{});
    with_matrix(type_identity<M2>{}, type_identity<Con>{});
    with_matrix(type_identity<M2>{}, type_identity<Con2>{});
    with_matrix(type_identity<M2>{}, type_identity<Term>{});
    with_matrix(type_identity<M2>{}, type_identity<Term2>{});
    with_matrix(type_identity<M2>{}, type_identity<List>{});
    with_matrix(type_identity<M2>{}, type_identity<List2>{});
    with_constant(type_identity<M2>{}, type_identity<Con>{});
    with_constant(type_identity<M2>{}, type_identity<Con2>{});
    with_constant(type_identity<M2>{}, type_identity<Term>{});
    with_constant(type_identity<M2>{}, type_identity<Term2>{});
    with_constant(type_identity<M2>{}, type_identity<List>{});
    with_constant(type_identity<M2>{}, type_identity<List2>{});
    cls.def(py::init([](const P2& p) { return AsRealModel(MakeModel(p, List2{})); }));
    cls.def(py::init([](const M2& m) { return AsRealModel(MakeModel(m, 0, List2{})); }));
    cls.def(py::init(
        [](const M2& m, Integral<std::int32_t> constant) { return AsRealModel(MakeModel(m, constant, List2{})); }));
    cls.def(py::init([](const Con2& c) { return AsRealModel(MakeModel(P2(), c)); }));
    cls.def(py::init([](const Term2& t) { return AsRealModel(MakeModel(P2(), t)); }));
    cls.def(py::init([](const List2& l) { return AsRealModel(MakeModel(P2(), l)); }));
  }

  // ---- forms ------------------------------------------------------------------------
  cls.def_property_readonly(
      "input_poly",
      [](Model& m) { return PolyForm(m, &Model::input_poly, &Model::InputPoly); }, doc("input_poly"));
  cls.def_property_readonly(
      "input_matrix", [](const py::object& self) { return StoredMatrix<K, C>(self); },
      doc("input_matrix"));
  cls.def_property_readonly(
      "input_constraints",
      [](const py::object& self) {
        const auto& model = self.cast<const Model&>();
        const InUse in_use = InUseOf(model);
        const std::size_t n = model.constraints.size();
        std::vector<Ref> out;
        out.reserve(n);
        // A reference is made from its position alone, so the check for
        // Ctrl-C reads nothing of the model.
        InterruptPoll poll;
        for (std::size_t i = 0; i < n; ++i) {
          poll();
          out.push_back(RefTo<K, C>(self, i));
        }
        return out;
      },
      doc("input_constraints"));
  cls.def_property_readonly(
      "logical_poly",
      [](Model& m) { return PolyForm(m, &Model::logical_poly, &Model::LogicalPoly); },
      doc("logical_poly"));
  cls.def_property_readonly(
      "logical_matrix", [](const py::object& self) { return StoredMatrix<K, C>(self); },
      doc("logical_matrix"));
  cls.def_property_readonly(
      "logical_model_poly",
      [](Model& m) {
        const ModelForms forms(m, !m.logical_poly || PenaltiesPending(m));
        return forms->LogicalModelPoly();
      },
      doc("logical_model_poly"));
  cls.def_property_readonly(
      "logical_model_matrix",
      [](Model& m) {
        std::pair<M, C> built = [&m] {
          const ModelForms forms(m, MatrixPending(m) || PenaltiesPending(m));
          return forms->LogicalModelMatrix();
        }();
        return py::make_tuple(std::move(built.first), built.second);
      },
      doc("logical_model_matrix"));
  cls.def_property_readonly(
      "num_input_vars", [](const Model& m) { return static_cast<std::uint64_t>(m.NumInputVariables()); },
      doc("num_input_vars"));
  cls.def_property_readonly(
      "num_logical_vars", [](const Model& m) { return m.NumLogicalVariables(); },
      doc("num_logical_vars"));
  cls.def_property_readonly(
      "logical_mapping",
      [](const Model& m) {
        // The check for Ctrl-C and the dict's objects (a collection) may run
        // Python code: the model stays as it is meanwhile.
        const InUse in_use = InUseOf(m);
        py::dict out;
        InterruptPoll poll;
        // Without the numbers of an addition of constraints in progress.
        const Index settled = m.NumLogicalVariables();
        for (const auto& [input, logical] : m.quadratizer.index_map) {
          poll();
          if (logical < settled) out[py::int_(input)] = logical;
        }
        return out;
      },
      doc("logical_mapping"));

  // ---- check_constraints --------------------------------------------------------------
  const auto check = [](const py::object& self, auto&& value_of) {
    const auto& model = self.cast<const Model&>();
    const InUse in_use = InUseOf(model);  // value_of may be Python code
    py::list out;
    // The check for Ctrl-C comes before a term is looked up by its position,
    // never while one is held.
    InterruptPoll poll;
    for (std::size_t i = 0; i < model.constraints.size(); ++i) {
      poll(model.constraints[i].first.poly.size() + 1);
      const Con& c = model.constraints[i].first;
      const bool ok = c.eval_func(value_of(c.poly));
      out.append(py::make_tuple(RefTo<K, C>(self, i), ok));
    }
    return out;
  };
  cls.def(
      "check_constraints",
      [check](const py::object& self, const Integral<std::vector<std::int32_t>>& v) {
        return check(self, [&v](const P& p) { return p.Evaluate(std::span<const std::int32_t>(v.value)); });
      },
      doc("check_constraints"));
  cls.def(
      "check_constraints",
      [check](const py::object& self, const Integral<IndexValueMap>& v) {
        return check(self, [&v](const P& p) { return p.Evaluate(v.value); });
      },
      doc("check_constraints"));
  cls.def("check_constraints", [check](const py::object& self, const py::function& f) {
    return check(self, [&f](const P& p) { return EvaluateWithCallable(p, f); });
  });

  // ---- + and += with constraints ---------------------------------------------------
  // Own coefficient type: += appends in place and returns the same object; +
  // and the reflected + append to a copy (the model's terms first).
  const auto iadd_own = [](py::object self, const auto& x) {
    Model& m = self.cast<Model&>();
    auto terms = AsTerms<C>(x);
    const InUse in_use = ModelChanging(m);
    m.AddConstraints(std::move(terms));
    return self;
  };
  const auto add_own = [](const Model& m, const auto& x) {
    Model copy(m);
    copy.AddConstraints(AsTerms<C>(x));
    return copy;
  };
  // Other coefficient type: the result is always a real model; an integer
  // model is converted (itself unchanged), a real model converts the operand.
  const auto add_other = [](const Model& m, const auto& x) {
    RealModel r = [&m] {
      if constexpr (kInt) {
        const InUse in_use = InUseOf(m);  // the conversion checks for Ctrl-C
        return ToRealModel(m);
      } else {
        return m;
      }
    }();
    r.AddConstraints(AsTerms<double>(x));
    return r;
  };
  const auto iadd_other = [add_other](py::object self, const auto& x) -> py::object {
    if constexpr (kInt) {
      return py::cast(add_other(self.cast<const Model&>(), x));
    } else {
      Model& m = self.cast<Model&>();
      auto terms = AsTerms<double>(x);
      const InUse in_use = ModelChanging(m);
      m.AddConstraints(std::move(terms));
      return self;
    }
  };
  [&]<class... X>(std::type_identity<X>...) {
    bool first = true;
    ((cls.def(
         "__iadd__", [iadd_own](py::object self, const X& x) { return iadd_own(std::move(self), x); },
         op, std::exchange(first, false) ? doc("__iadd__") : py::doc(""))),
     ...);
    first = true;
    ((cls.def(
         "__add__", [add_own](const Model& m, const X& x) { return add_own(m, x); }, op,
         std::exchange(first, false) ? doc("__add__") : py::doc(""))),
     ...);
    first = true;
    ((cls.def(
         "__radd__", [add_own](const Model& m, const X& x) { return add_own(m, x); }, op,
         std::exchange(first, false) ? doc("__radd__") : py::doc(""))),
     ...);
  }(std::type_identity<Con>{}, std::type_identity<Term>{}, std::type_identity<List>{});
  [&]<class... X>(std::type_identity<X>...) {
    (cls.def(
         "__iadd__",
         [iadd_other](py::object self, const X& x) { return iadd_other(std::move(self), x); }, op),
     ...);
    ((cls.def("__add__", [add_other](const Model& m, const X& x) { return add_other(m, x); }, op),
      cls.def("__radd__", [add_other](const Model& m, const X& x) { return add_other(m, x); }, op)),
     ...);
  }(std::type_identity<Con2>{}, std::type_identity<Term2>{}, std::type_identity<List2>{});

  cls.def_property_static(
      "substituion_multiplier", [](const py::object&) { return substituion_multiplier(); },
      [](const py::object&, double value) { set_substituion_multiplier(value); }, "");
}

template <class K, class C>
void DefPolyModelSums(py::class_<Poly<K, C>>& poly, const std::string& name) {
  using C2 = std::conditional_t<std::is_same_v<C, double>, std::int32_t, double>;
  using P = Poly<K, C>;
  const auto def = [&]<class... X>(std::type_identity<X>...) {
    (poly.def(
         name.c_str(), [](const P& p, const X& x) { return MakeModel(p, x); }, py::is_operator()),
     ...);
  };
  if (name == "__add__") {
    def(std::type_identity<Constraint<K, C>>{}, std::type_identity<Constraint<K, C2>>{},
        std::type_identity<PyTerm<K, C>>{}, std::type_identity<PyTerm<K, C2>>{},
        std::type_identity<PyTermList<K, C>>{}, std::type_identity<PyTermList<K, C2>>{});
  } else if (name == "__radd__") {
    def(std::type_identity<PyTermList<K, C>>{}, std::type_identity<PyTermList<K, C2>>{});
  } else if (name == "__iadd__") {
    def(std::type_identity<Constraint<K, C>>{}, std::type_identity<PyTermList<K, C>>{});
  } else {
    throw std::invalid_argument("no model sums for " + name);
  }
}

template <class K, class C>
void BindModelSums() {
  using C2 = std::conditional_t<std::is_same_v<C, double>, std::int32_t, double>;
  using P = Poly<K, C>;
  const auto op = py::is_operator();
  // Constraint, term and term list with a polynomial or a matrix: the model
  // of that objective and the constraint side.
  [&]<class... X>(std::type_identity<X>...) {
    const auto add_to = [&]<class T>(std::type_identity<T>) {
      auto cls = py::reinterpret_borrow<py::class_<T>>(py::type::of<T>());
      const auto add = [&]<class... O>(std::type_identity<O>...) {
        (cls.def(
             "__add__",
             [](const T& t, const O& o) {
               if constexpr (requires { o.size(); o.cell_count(); }) {
                 return MakeModel(o, 0, t);
               } else {
                 return MakeModel(o, t);
               }
             },
             op),
         ...);
      };
      // A term list meets polynomials through the polynomial's reflected +.
      if constexpr (!std::is_same_v<T, PyTermList<K, C>>) {
        add(std::type_identity<P>{}, std::type_identity<Poly<K, C2>>{});
      }
      add(std::type_identity<TriangularMatrix<K, C>>{}, std::type_identity<TriangularMatrix<K, C2>>{});
      [&]<class... O>(std::type_identity<O>...) {
        (cls.def(
             "__radd__", [](const T& t, const O& m) { return MakeModel(m, 0, t); }, op),
         ...);
      }(std::type_identity<TriangularMatrix<K, C>>{}, std::type_identity<TriangularMatrix<K, C2>>{});
    };
    (add_to(std::type_identity<X>{}), ...);
  }(std::type_identity<Constraint<K, C>>{}, std::type_identity<PyTerm<K, C>>{},
    std::type_identity<PyTermList<K, C>>{});
}

}  // namespace libsorn::bind
