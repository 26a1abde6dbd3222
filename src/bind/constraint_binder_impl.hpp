/*
 * Adds the Python members to the four classes of a constraint variant and registers the functions
 * that build constraints. The classes must already have been made by DeclareConstraintVariant,
 * because BindConstraintClasses fetches them with DeclaredClass and its signatures also name the
 * partner family. Multiplying a constraint gives a weighted term, and adding constraints or terms
 * gives a list of copied terms; an operation that mixes integer and real operands moves into the
 * real family. pybind11 tries overloads in the order of registration, so the float overload of an
 * operator stands before the integer one, and moving a def can change which result type Python
 * gets.
 */
#pragma once
// Definitions of the constraint registration templates; included only by the
// per-variant units that instantiate them.

#include <optional>

#include <pybind11/stl.h>

#include "bind/checked_cast.hpp"
#include "bind/constraint_binder.hpp"
#include "client/doc_table.hpp"

namespace libsorn::bind {

namespace constraint_detail {

// Lists and the Python element objects hold terms through this pointer, so a term lives until the
// last of them lets go.
template <class T>
using Shared = std::shared_ptr<T>;

// Docstring tables of the four classes; every text is "no docstring".
struct DocTables {
  // One table per class; the `label` property of terms and references takes its text from the
  // constraint table.
  DocTable constraint, term, term_ref, list;
  DocTables() {
    // Registers one fixed text per key. The keys are those that BindConstraintClasses looks up, so
    // a newly documented operator needs its name in the list of its class.
    const auto fill = [](DocTable& t, std::initializer_list<const char*> keys) {
      for (const char* k : keys) t.Add(k, MakeDocFormat("no docstring"));
    };
    fill(constraint, {"__class__", "__init__", "penalty", "label", "is_satisfied", "__add__",
                      "__mul__", "__rmul__", "__truediv__", "__floordiv__", "__repr__", "__str__"});
    fill(term, {"__class__", "__init__", "__add__", "__mul__", "__rmul__", "__imul__",
                "__truediv__", "__itruediv__", "__floordiv__", "__ifloordiv__", "__getitem__",
                "__setitem__", "__repr__", "__str__"});
    fill(term_ref, {"__class__", "__imul__", "__itruediv__", "__ifloordiv__", "__getitem__",
                    "__setitem__", "__repr__", "__str__"});
    fill(list, {"__class__", "__init__", "__add__", "__iadd__", "__mul__", "__rmul__", "__imul__",
                "__truediv__", "__itruediv__", "__floordiv__", "__ifloordiv__", "__repr__",
                "__str__"});
  }
};

// The value of p for variable values given by a Python callable, asked once
// per occurrence of a variable, term by term. Products and integer sums that
// leave 32 bits raise OverflowError.
template <class K, class C>
C EvaluateWith(const Poly<K, C>& p, const py::function& f) {
  C sum{};
  for (const auto& [key, c] : p) {
    // Starting from 1 makes a key without variables contribute its coefficient alone. For 2*q0*q1
    // + 3 and a callable that returns 1, the terms are 2*1 and 3, and the sum is 5.
    std::int32_t prod = 1;
    for (const Index i : key) {
      // Runs Python code for each variable, so the callable may raise, and its answer must convert
      // to a 32-bit integer. A variable that occurs in three terms is asked for three times.
      const auto v = CastInteger<std::int32_t>(CallPython(f, py::int_(i)), "variable value");
      if (__builtin_mul_overflow(prod, v, &prod)) ThrowCoefficientOverflow();
    }
    if constexpr (std::is_same_v<C, double>) {
      // The product of the variable values is still formed in 32 bits and widened afterwards, so a
      // real polynomial can raise the overflow error too.
      sum += c * static_cast<double>(prod);
    } else {
      std::int32_t term;
      // The product is checked before the sum, and the short circuit keeps an overflowed `term`
      // from being added.
      if (__builtin_mul_overflow(c, prod, &term) || __builtin_add_overflow(sum, term, &sum)) {
        ThrowCoefficientOverflow();
      }
    }
  }
  return sum;
}

// An in-place operator that changes the object it is called on: applies
// `change` to it and returns that very object, as augmented assignment expects.
template <class T, class Arg, class F>
auto InPlace(F change) {
  // The closure keeps its own copy of `change`, because the registered function outlives this
  // call. If `change` throws, nothing is returned and the Python name keeps its old binding.
  return [change](Self<T> self, Arg x) {
    change(self.get(), x);
    return self;
  };
}

// Normalises a Python index into [0, n) (negative ones count from the end).
inline std::size_t ListIndex(std::int64_t i, std::size_t n) {
  // With n = 3, index -1 becomes 2 and is accepted, while -4 becomes -1 and raises IndexError.
  // With n = 0 no index passes.
  if (i < 0) i += static_cast<std::int64_t>(n);
  if (i < 0 || static_cast<std::size_t>(i) >= n) throw py::index_error();
  return static_cast<std::size_t>(i);
}

// A slice over a list as slice.indices() resolves it: first position, step
// and count. The bounds are read first, since their __index__ may change the
// list; its length is taken afterwards.
struct ListSlice {
  // `step` holds a negative step in wrapped unsigned form; see SliceOver.
  std::size_t start, step, count;
};
template <class Items>
ListSlice SliceOver(const py::slice& s, const Items& items) {
  Py_ssize_t start = 0, stop = 0, step = 0;
  // Fails when a bound is not an integer or the step is zero. The Python error is already set then
  // and is passed on.
  if (PySlice_Unpack(s.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
  // Clips the bounds to the current length and returns the number of selected positions, 0 for an
  // empty range, so callers need no range check of their own.
  const Py_ssize_t count = PySlice_AdjustIndices(static_cast<Py_ssize_t>(items.size()), &start, &stop, step);
  // A step of -1 becomes the largest size_t, and adding it wraps round to one less. For [::-1]
  // over 5 items the result is start 4 and count 5, and `start += step` visits 4, 3, 2, 1, 0.
  // Callers must count with `count` and not compare positions.
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(step), static_cast<std::size_t>(count)};
}

}  // namespace constraint_detail

// One body serves the integer and the real classes; the `if constexpr` branches hold what differs.
// Sums that take a PCon, PTerm or PList operand return the real family, whichever side is real.
template <class K, class C>
void BindConstraintClasses() {
  using namespace constraint_detail;
  using Traits = ConstraintBindTraits<K, C>;
  using P = typename Traits::Partner;
  using Con = Constraint<K, C>;
  using PCon = Constraint<K, P>;
  using RCon = Constraint<K, double>;
  using Term = PyTerm<K, C>;
  using PTerm = PyTerm<K, P>;
  using RTerm = PyTerm<K, double>;
  using List = PyTermList<K, C>;
  using PList = PyTermList<K, P>;
  using RList = PyTermList<K, double>;
  using Ref = TermRef<K, C>;
  using PolyT = Poly<K, C>;
  // Integer weights have checked products and a truncating //; real weights have in-place / and
  // refuse //.
  constexpr bool kInt = Traits::kInteger;
  // Integer operands and indices; a weight of the integer classes too.
  using Int32 = Integral<std::int32_t>;
  using Weight = std::conditional_t<kInt, Integral<C>, C>;

  DocTables docs;
  const auto d = [](DocTable& t, const char* key) { return py::doc(t.Lookup(key)); };
  const auto op = py::is_operator();
  // Accepts whatever arguments it is given and raises. Operators that a variant lacks are still
  // registered with it, so Python reports this message instead of a missing operator.
  const auto not_implemented = [](const auto&...) -> void {
    throw std::runtime_error(kNotImplementedMessage);
  };

  // ---- the constraint class ------------------------------------------------------
  auto con = DeclaredClass<Con>();
  con.def(py::init<>(), d(docs.constraint, "__init__"))
      .def(py::init<const Con&>())
      .def_property_readonly(
          "label", [](const Con& c) { return c.label; }, d(docs.constraint, "label"))
      .def_property_readonly(
          "penalty",
          [](Con& c) {
            // The penalty is computed on first use and kept in the constraint, which is why the
            // getter takes it as non-const. Python receives a copy, so changing the returned
            // polynomial leaves the stored one alone.
            if (!c.penalty) c.ComputePenalty();
            return PolyT(*c.penalty);
          },
          d(docs.constraint, "penalty"))
      .def(
          "is_satisfied",
          [](const Con& c, const Integral<std::vector<std::int32_t>>& v) {
            // The polynomial is evaluated first and eval_func turns its value into the verdict.
            // The overloads differ in where the variable values come from: a sequence indexed by
            // variable, a mapping, or a callable that goes through EvaluateWith.
            return c.eval_func(c.poly.Evaluate(std::span<const std::int32_t>(v.value)));
          },
          d(docs.constraint, "is_satisfied"))
      .def("is_satisfied",
           [](const Con& c, const Integral<IndexValueMap>& v) { return c.eval_func(c.poly.Evaluate(v.value)); })
      .def("is_satisfied",
           [](const Con& c, const py::function& f) { return c.eval_func(EvaluateWith(c.poly, f)); })
      .def(
          "__add__",
          [](const Con& a, const Con& b) {
            // Both constraints enter the list as copies with weight 1. When the right operand is
            // already a list, the overloads further down put this constraint behind its terms: c +
            // [t1, t2] gives t1, t2, c.
            List l = Single(a, C{1});
            l.Append(b, C{1});
            return l;
          },
          op, d(docs.constraint, "__add__"))
      .def(
          "__add__",
          [](const Con& a, const PCon& b) {
            RList l = Single(ToReal(a), 1.0);
            l.Append(ToReal(b), 1.0);
            return l;
          },
          op)
      .def(
          "__add__",
          [](const Con& a, const Term& t) {
            List l = Single(a, C{1});
            l.Append(t);
            return l;
          },
          op)
      .def(
          "__add__",
          [](const Con& a, const PTerm& t) {
            RList l = Single(ToReal(a), 1.0);
            l.Append(ToReal(t));
            return l;
          },
          op)
      .def(
          "__add__", [](const Con& a, const List& l) { return Concat(l, Single(a, C{1})); }, op)
      .def(
          "__add__", [](const Con& a, const PList& l) { return Concat(l, Single(a, C{1})); }, op)
      // model sums: __add__ with the own and the partner polynomial and
      // matrix, __radd__ with the two matrices
      .def(
          "__radd__",
          [](const Con& a, Int32 n) {
            // Python's sum() starts with 0 and so calls 0 + c first. Zero is accepted for that and
            // gives a term of weight 1, to which the next summand is added; another integer
            // raises.
            if (n != 0) throw std::invalid_argument(kIntAddMessage);
            return Term{a, C{1}};
          },
          op)
      .def(
          "__mul__", [](const Con& a, RealOperand x) { return RTerm{ToReal(a), x.value}; }, op,
          d(docs.constraint, "__mul__"))
      .def(
          "__mul__", [](const Con& a, Int32 k) { return Term{a, static_cast<C>(k)}; }, op)
      .def(
          "__rmul__", [](const Con& a, RealOperand x) { return RTerm{ToReal(a), x.value}; }, op,
          d(docs.constraint, "__rmul__"))
      .def(
          "__rmul__", [](const Con& a, Int32 k) { return Term{a, static_cast<C>(k)}; }, op)
      .def(
          "__truediv__", [](const Con& a, RealOperand x) { return RTerm{ToReal(a), DivWeight(1.0, x)}; },
          op, d(docs.constraint, "__truediv__"));
  if constexpr (kInt) {
    // Divides the implied weight 1 and truncates: c // 1 has weight 1, c // -1 has weight -1 and c
    // // 2 has weight 0. A zero divisor raises ZeroDivisionError.
    con.def(
        "__floordiv__", [](const Con& a, Int32 k) { return Term{a, FloorDivWeight(1, k)}; },
        d(docs.constraint, "__floordiv__"));
  } else {
    con.def("__floordiv__", [not_implemented](const Con& a, Int32 k) { not_implemented(a, k); },
            d(docs.constraint, "__floordiv__"));
  }
  con.def("__repr__", &ConstraintText<K, C>, d(docs.constraint, "__repr__"))
      .def("__str__", &ConstraintText<K, C>, d(docs.constraint, "__str__"));
  con.attr("__doc__") = docs.constraint.Lookup("__class__");
  if constexpr (!kInt) {
    // Lets Python build a real constraint from one of the partner family; the integer classes get
    // no constructor in the other direction.
    con.def(py::init([](const PCon& c) { return RCon(c); }));
  }

  // ---- the term-reference class ------------------------------------------------------
  auto ref = DeclaredClass<Ref>();
  const auto ref_text = [](const Ref& r) {
    // Resolved on each call, so the text shows the model's current weight. A term that no longer
    // exists raises here.
    const auto& t = r.resolve();
    return TermText(t.first, t.second);
  };
  ref.def_property_readonly(
      "label", [](const Ref& r) { return r.resolve().first.label; }, d(docs.constraint, "label"));
  if constexpr (kInt) {
    ref.def("__imul__",
            InPlace<Ref, Int32>([](Ref& r, Int32 k) {
              // Written() refuses the change while a running call reads the model, and it comes
              // before the weight is touched. MulWeight may throw on overflow; since the
              // assignment follows it, the model then keeps its old weight.
              auto& w = r.Written().second;
              w = MulWeight(w, k.value);
            }),
            op, d(docs.term_ref, "__imul__"))
        .def(
            "__itruediv__", [not_implemented](const Ref& r, RealOperand x) { not_implemented(r, x); },
            op, d(docs.term_ref, "__itruediv__"))
        .def("__ifloordiv__",
             InPlace<Ref, Int32>([](Ref& r, Int32 k) {
               // A zero divisor throws before the assignment and leaves the stored weight as it
               // was.
               auto& w = r.Written().second;
               w = FloorDivWeight(w, k);
             }),
             d(docs.term_ref, "__ifloordiv__"));
  } else {
    ref.def("__imul__",
            InPlace<Ref, RealOperand>([](Ref& r, RealOperand x) { r.Written().second *= x.value; }),
            op, d(docs.term_ref, "__imul__"))
        .def("__itruediv__",
             InPlace<Ref, RealOperand>([](Ref& r, RealOperand x) {
               // DivWeight raises on zero before the weight in the model is replaced.
               auto& w = r.Written().second;
               w = DivWeight(w, x);
             }),
             op, d(docs.term_ref, "__itruediv__"))
        .def(
            "__ifloordiv__", [not_implemented](const Ref& r, Int32 k) { not_implemented(r, k); },
            d(docs.term_ref, "__ifloordiv__"));
  }
  ref.def(
         "__getitem__",
         [](const Ref& r, Integral<std::uint64_t> i) -> py::object {
           // Checked before the term is looked up, so a bad index gives this message even if the
           // term has gone. As IndexError it also ends the unpacking of c, w = ref.
           if (i >= 2) throw std::out_of_range(kIndexBelowTwoMessage);
           auto& t = r.resolve();
           if (i == 1) return py::cast(t.second);
           // A copy without the penalty numbered inside the model.
           Con c = t.first;
           // With the penalty cleared, the getter of the copied constraint computes a fresh one
           // when asked. The term inside the model is not touched.
           c.penalty.reset();
           c.logical_poly.reset();
           return py::cast(std::move(c));
         },
         d(docs.term_ref, "__getitem__"))
      .def(
          "__setitem__",
          [](const Ref& r, Integral<std::int64_t> i, Weight w) {
            // Position 1, the weight, is the one that can be written; the constraint at position 0
            // cannot be replaced. The index is checked before Written() asks for permission.
            if (i != 1) throw std::runtime_error(kIndexOneMessage);
            r.Written().second = w;
          },
          d(docs.term_ref, "__setitem__"))
      .def("__repr__", ref_text, d(docs.term_ref, "__repr__"))
      .def("__str__", ref_text, d(docs.term_ref, "__str__"));
  ref.attr("__doc__") = docs.term_ref.Lookup("__class__");

  // ---- the term class -----------------------------------------------------------------------
  // Operations that several operators share (__mul__ and __rmul__; the
  // in-place forms of the integer class, which give a real term).
  const auto scale_to_real = [](const Term& a, RealOperand x) {
    // ToReal returns a copy in the real variant too, so scaling it never changes the operand.
    RTerm r = ToReal(a);
    r.weight *= x.value;
    return r;
  };
  const auto scale = [](const Term& a, Int32 k) {
    // In the integer class a product outside 32 bits raises: weight 1073741824 times 2 does not
    // fit.
    return Term{a.constraint, MulWeight(a.weight, static_cast<C>(k))};
  };
  const auto divide_to_real = [](const Term& a, RealOperand x) {
    RTerm r = ToReal(a);
    r.weight = DivWeight(r.weight, x);
    return r;
  };
  // The shared holder has to match the one named in DeclareConstraintVariant. It lets an element
  // taken from a list and the list itself refer to the same term.
  auto term = DeclaredClass<Term, Shared<Term>>();
  term.def(py::init<>())
      .def(py::init([](const Con& c, Weight w) { return Term{c, w}; }))
      .def(
          "__add__",
          [](const Term& a, const Term& b) {
            // Single and Append copy the terms, so changing a weight in the sum does not reach the
            // operands.
            List l = Single(a);
            l.Append(b);
            return l;
          },
          op, d(docs.term, "__add__"))
      .def(
          "__add__", [](const Term& a, const PTerm& b) { return Concat(Single(a), Single(b)); },
          op)
      .def(
          "__add__",
          [](const Term& a, const Con& c) {
            List l = Single(a);
            l.Append(c, C{1});
            return l;
          },
          op)
      .def(
          "__add__",
          [](const Term& a, const PCon& c) { return Concat(Single(a), Single(c, P{1})); }, op)
      .def(
          "__add__", [](const Term& a, const List& l) { return Concat(l, Single(a)); }, op)
      .def(
          "__add__", [](const Term& a, const PList& l) { return Concat(l, Single(a)); }, op)
      .def_property_readonly(
          "label", [](const Term& t) { return t.constraint.label; }, d(docs.constraint, "label"))
      // model sums: __add__ with the own and the partner polynomial, the
      // own matrix, __radd__ with it, __add__ and __radd__ with the partner
      // matrix
      .def(
          "__radd__",
          [](const Term& a, Int32 n) {
            // 0 + term returns a copy of the term, so sum() over terms does not hand back the
            // first summand itself.
            if (n != 0) throw std::invalid_argument(kIntAddMessage);
            return a;
          },
          op)
      .def("__mul__", scale_to_real, op, d(docs.term, "__mul__"))
      .def("__mul__", scale, op)
      .def("__rmul__", scale_to_real, op, d(docs.term, "__rmul__"))
      .def("__rmul__", scale, op);
  // An integer term multiplied or divided by a real becomes a new real term;
  // every other in-place operator changes the term and returns it.
  if constexpr (kInt) {
    // Returning a new object makes Python rebind the name. After t = terms[0] and t *= 0.5, `t` is
    // a new real term, while the list still holds the integer term with its old weight.
    term.def("__imul__", scale_to_real, op, d(docs.term, "__imul__"));
  } else {
    term.def("__imul__",
             InPlace<Term, RealOperand>([](Term& a, RealOperand x) { a.weight *= x.value; }), op,
             d(docs.term, "__imul__"));
  }
  // Changes the term itself, so a list that shares it sees the new weight. In the real class this
  // overload takes integer factors and widens them.
  term.def("__imul__",
           InPlace<Term, Int32>([](Term& a, Int32 k) {
             a.weight = MulWeight(a.weight, static_cast<C>(k));
           }),
           op)
      .def("__truediv__", divide_to_real, op, d(docs.term, "__truediv__"));
  if constexpr (kInt) {
    // Rebinds the name to a real term in the same way as *= with a float does.
    term.def("__itruediv__", divide_to_real, op, d(docs.term, "__itruediv__"))
        .def(
            "__floordiv__",
            [](const Term& a, Int32 k) {
              // The quotient is cut toward zero: weight 7 divided by 2 gives 3, and -7 divided by
              // 2 gives -3, where Python's own // would give -4.
              return Term{a.constraint, FloorDivWeight(a.weight, k)};
            },
            d(docs.term, "__floordiv__"))
        .def("__ifloordiv__",
             InPlace<Term, Int32>([](Term& a, Int32 k) {
               // The division may throw on zero or overflow, and the assignment after it keeps the
               // old weight in that case.
               a.weight = FloorDivWeight(a.weight, k);
             }),
             d(docs.term, "__ifloordiv__"));
  } else {
    term.def("__itruediv__",
             InPlace<Term, RealOperand>([](Term& a, RealOperand x) {
               a.weight = DivWeight(a.weight, x);
             }),
             op, d(docs.term, "__itruediv__"))
        .def(
            "__floordiv__", [not_implemented](const Term& a, Int32 k) { not_implemented(a, k); },
            d(docs.term, "__floordiv__"))
        .def(
            "__ifloordiv__",
            [not_implemented](const Term& a, Int32 k) { not_implemented(a, k); },
            d(docs.term, "__ifloordiv__"));
  }
  term.def(
          "__getitem__",
          [](const Term& a, Integral<std::uint64_t> i) -> py::object {
            // IndexError ends Python's iteration, so c, w = term unpacks.
            if (i >= 2) throw std::out_of_range(kIndexBelowTwoMessage);
            // Hands out a copy of the constraint, so what Python does with it cannot alter the
            // term.
            if (i == 0) return py::cast(Con(a.constraint));
            return py::cast(a.weight);
          },
          d(docs.term, "__getitem__"))
      .def(
          "__setitem__",
          [](Term& a, Integral<std::int64_t> i, Weight w) {
            // As with references, the weight at position 1 is the writable part; index 0 raises.
            if (i != 1) throw std::runtime_error(kIndexOneMessage);
            a.weight = w;
          },
          d(docs.term, "__setitem__"))
      .def(
          "__repr__", [](const Term& a) { return TermText(a.constraint, a.weight); },
          d(docs.term, "__repr__"))
      .def(
          "__str__", [](const Term& a) { return TermText(a.constraint, a.weight); },
          d(docs.term, "__str__"));
  term.attr("__doc__") = docs.term.Lookup("__class__");
  if constexpr (!kInt) {
    term.def(py::init([](const PTerm& t) { return ToReal(t); }));
  }

  // ---- the term-list class ---------------------------------------------------------------
  const auto copy_of = [](const List& l) {
    // Copies the terms and not just the pointers. The new list can be scaled without changing
    // weights in the old one.
    List out;
    out.items.reserve(l.items.size());
    for (const auto& t : l.items) out.Append(*t);
    return out;
  };
  const auto terms_of = [](const py::iterable& it) {
    List out;
    // An item that cannot be cast to a term throws, and the partly filled list is dropped.
    ForEachItem(it, [&out](py::handle h) { out.Append(h.cast<const Term&>()); });
    return out;
  };
  auto list = DeclaredClass<List>();
  // Storing copies and reading shares: append, insert and item assignment put a copy into the
  // list, while indexing and iteration return the stored term. So terms[0] *= 2 changes the list,
  // but changing a term after it was appended does not.
  list.def(py::init<>())
      .def(py::init(copy_of), "Copy constructor")
      .def(
          "append", [](List& l, const Term& x) { l.Append(x); }, py::arg("x"),
          "Add an item to the end of the list")
      .def(py::init(terms_of))
      .def(
          "clear", [](List& l) { l.items.clear(); }, "Clear the contents")
      .def(
          "extend",
          [copy_of](List& l, const List& other) {
            // Copying first makes extending a list by itself work, since inserting a vector's own
            // range into it is not allowed.
            List add = copy_of(other);
            l.items.insert(l.items.end(), add.items.begin(), add.items.end());
          },
          py::arg("L"), "Extend the list by appending all the items in the given list")
      .def(
          "extend",
          [terms_of](List& l, const py::iterable& it) {
            List add = terms_of(it);  // all items converted before the list changes
            l.items.insert(l.items.end(), add.items.begin(), add.items.end());
          },
          py::arg("L"), "Extend the list by appending all the items in the given list")
      .def(
          "insert",
          [](List& l, Integral<std::int64_t> index, const Term& x) {
            std::int64_t i = index;
            const auto n = static_cast<std::int64_t>(l.items.size());
            // Valid positions run from -n to n. With 3 items, -1 becomes 2 and inserts before the
            // last item, 3 appends, and 4 or -4 raises IndexError, where Python's own list would
            // clip the position.
            if (i < 0) i += n;
            if (i < 0 || i > n) throw py::index_error();
            l.items.insert(l.items.begin() + i, std::make_shared<Term>(x));
          },
          py::arg("i"), py::arg("x"), "Insert an item at a given position.")
      .def(
          "pop",
          [](List& l) {
            if (l.items.empty()) throw py::index_error();
            // Takes the pointer out before the slot goes away; the term itself is neither copied
            // nor destroyed.
            Shared<Term> t = std::move(l.items.back());
            l.items.pop_back();
            return t;
          },
          "Remove and return the last item")
      .def(
          "pop",
          [](List& l, Integral<std::int64_t> i) {
            const std::size_t k = ListIndex(i, l.items.size());
            // The extra share keeps the term alive across the erase, which shifts the later items
            // down by one.
            Shared<Term> t = l.items[k];
            l.items.erase(l.items.begin() + static_cast<std::ptrdiff_t>(k));
            return t;
          },
          py::arg("i"), "Remove and return the item at index ``i``")
      .def("__setitem__",
           [](List& l, Integral<std::int64_t> i, const Term& x) {
             // Replaces the pointer and leaves the old term untouched, so an element object
             // fetched earlier keeps its old value and no longer belongs to the list.
             l.items[ListIndex(i, l.items.size())] = std::make_shared<Term>(x);
           })
      .def(
          "__getitem__",
          [](const List& l, const py::slice& s) {
            auto [start, step, len] = SliceOver(s, l.items);
            List out;
            out.items.reserve(len);
            // The loop is bounded by the count because a negative step makes `start` wrap after
            // the last item. A slice holds copies, unlike a single index.
            for (std::size_t k = 0; k < len; ++k, start += step) out.Append(*l.items[start]);
            return out;
          },
          py::arg("s"), "Retrieve list elements using a slice object")
      .def(
          "__setitem__",
          [](List& l, const py::slice& s, const List& value) {
            auto [start, step, len] = SliceOver(s, l.items);
            // Assigning to a slice cannot change the length of the list, so three positions need
            // exactly three terms.
            if (len != value.items.size()) {
              throw std::runtime_error(
                  "Left and right hand size of slice assignment have different sizes!");
            }
            // The copies are made before a slot is written, which matters when `value` is the list
            // itself. For [A, B, C], l[::-1] = l gives [C, B, A]; writing directly would read the
            // already replaced last slot and give [A, B, A].
            std::vector<Shared<Term>> fresh;
            fresh.reserve(len);
            for (const auto& t : value.items) fresh.push_back(std::make_shared<Term>(*t));
            for (std::size_t k = 0; k < len; ++k, start += step) l.items[start] = fresh[k];
          },
          "Assign list elements using a slice object")
      .def(
          "__delitem__",
          [](List& l, Integral<std::int64_t> i) {
            l.items.erase(l.items.begin() +
                          static_cast<std::ptrdiff_t>(ListIndex(i, l.items.size())));
          },
          "Delete the list elements at index ``i``")
      .def(
          "__delitem__",
          [](List& l, const py::slice& s) {
            auto [start, step, len] = SliceOver(s, l.items);
            // Positions are marked first and removed in one pass, so the direction of the step
            // does not matter and no erase shifts a later position. For [A, B, C, D] and [::2],
            // positions 0 and 2 are marked and B, D remain in order.
            std::vector<bool> drop(l.items.size(), false);
            for (std::size_t k = 0; k < len; ++k, start += step) drop[start] = true;
            std::vector<Shared<Term>> kept;
            for (std::size_t k = 0; k < l.items.size(); ++k) {
              if (!drop[k]) kept.push_back(std::move(l.items[k]));
            }
            l.items = std::move(kept);
          },
          "Delete list elements using a slice object")
      .def("__getitem__",
           [](const List& l, Integral<std::int64_t> i) { return l.items[ListIndex(i, l.items.size())]; })
      .def(
          "__iter__",
          [](const List& l) {
            // The iterator holds its own handles: removing terms from the
            // list while iterating cannot leave it pointing at freed terms.
            py::list handles;
            // The list of handles is a snapshot: terms appended during the loop are not visited.
            // The handles share the terms, so a weight changed in the loop body changes the list.
            for (const auto& t : l.items) handles.append(py::cast(t));
            return py::iter(handles);
          })
      .def(
          "__bool__", [](const List& l) { return !l.items.empty(); },
          "Check whether the list is nonempty")
      .def("__len__", [](const List& l) { return l.items.size(); });

  list.def("__iadd__",
           InPlace<List, const List&>([copy_of](List& l, const List& other) {
             List add = copy_of(other);  // a list added to itself is copied first
             // The inserted terms are the copies in `add`, so later weight changes in this list do
             // not show up in `other`.
             l.items.insert(l.items.end(), add.items.begin(), add.items.end());
           }),
           op, d(docs.list, "__iadd__"))
      .def("__iadd__", InPlace<List, const Con&>([](List& l, const Con& c) { l.Append(c, C{1}); }),
           op)
      .def("__iadd__", InPlace<List, const Term&>([](List& l, const Term& t) { l.Append(t); }), op)
      .def(
          "__add__", [](const List& a, const List& b) { return Concat(a, b); }, op,
          d(docs.list, "__add__"))
      .def(
          "__add__", [](const List& a, const PList& b) { return Concat(a, b); }, op)
      .def(
          "__add__", [](const List& a, const Con& c) { return Concat(a, Single(c, C{1})); }, op)
      .def(
          "__add__", [](const List& a, const PCon& c) { return Concat(a, Single(c, P{1})); }, op)
      .def(
          "__add__", [](const List& a, const Term& t) { return Concat(a, Single(t)); }, op)
      .def(
          "__add__", [](const List& a, const PTerm& t) { return Concat(a, Single(t)); }, op)
      // model sums: __add__ and __radd__ with the own matrix, then with the
      // partner matrix
      .def(
          "__radd__",
          [copy_of](const List& a, Int32 n) {
            // Makes sum() over lists work, as for constraints and terms. The copy keeps the result
            // apart from the first list even when it is the sole summand.
            if (n != 0) throw std::invalid_argument(kIntAddMessage);
            return copy_of(a);
          },
          op);
  const auto scaled_real = [](const List& a, RealOperand x) {
    RList r = ToReal(a);
    // `r` holds fresh terms in both variants, so writing through its pointers leaves `a`
    // unchanged.
    for (auto& t : r.items) t->weight *= x.value;
    return r;
  };
  const auto scaled_int = [](const List& a, Int32 k) {
    List out;
    out.items.reserve(a.items.size());
    // An overflow at a later term throws and drops `out`; the operand is not modified at any
    // point.
    for (const auto& t : a.items) out.Append(t->constraint, MulWeight(t->weight, static_cast<C>(k)));
    return out;
  };
  // Multiplies every weight in place, all or nothing.
  const auto scale_in_place = [](List& a, C k) {
    // The products are collected before one is stored. With weights 1 and 1073741824 and factor 2,
    // the second product overflows and the first weight is still 1 afterwards.
    std::vector<C> w;
    w.reserve(a.items.size());
    for (const auto& t : a.items) w.push_back(MulWeight(t->weight, k));
    // Writes into the existing terms and does not replace them, so element objects handed out
    // earlier see the new weights.
    for (std::size_t i = 0; i < w.size(); ++i) a.items[i]->weight = w[i];
  };
  list.def("__mul__", scaled_real, op, d(docs.list, "__mul__"))
      .def("__mul__", scaled_int, op)
      .def("__rmul__", scaled_real, op, d(docs.list, "__rmul__"))
      .def("__rmul__", scaled_int, op);
  if constexpr (kInt) {
    // A float factor yields a new real list and rebinds the name; the integer list and others who
    // hold it stay as they were. The integer overload after it scales the list in place.
    list.def("__imul__", scaled_real, op, d(docs.list, "__imul__"))
        .def("__imul__",
             InPlace<List, Int32>([scale_in_place](List& a, Int32 k) {
               scale_in_place(a, k);
             }),
             op);
  } else {
    list.def("__imul__",
             InPlace<List, RealOperand>([scale_in_place](List& a, RealOperand x) {
               scale_in_place(a, x.value);
             }),
             op)
        .def("__imul__",
             InPlace<List, Int32>([scale_in_place](List& a, Int32 k) {
               scale_in_place(a, static_cast<double>(k));
             }),
             op, d(docs.list, "__imul__"));
  }
  const auto divided = [](const List& a, RealOperand x) {
    // Checked once before the loop, so dividing an empty list by zero raises as well.
    if (x == 0.0) throw ZeroDivisionError(kDivisionByZeroMessage);
    RList r = ToReal(a);
    for (auto& t : r.items) t->weight /= x.value;
    return r;
  };
  list.def("__truediv__", divided, op, d(docs.list, "__truediv__"));
  if constexpr (kInt) {
    const auto floor_divided = [](const List& a, Int32 k) {
      List out;
      out.items.reserve(a.items.size());
      // FloorDivWeight checks the divisor term by term. A failure drops the partial result, which
      // __ifloordiv__ below relies on.
      for (const auto& t : a.items) out.Append(t->constraint, FloorDivWeight(t->weight, k));
      return out;
    };
    list.def("__itruediv__", divided, op, d(docs.list, "__itruediv__"))
        .def("__floordiv__", floor_divided, d(docs.list, "__floordiv__"))
        .def("__ifloordiv__",
             InPlace<List, Int32>([floor_divided](List& a, Int32 k) {
               List out = floor_divided(a, k);  // all weights checked before any changes
               for (std::size_t i = 0; i < out.items.size(); ++i) {
                 // `out` has one term for each term of `a` in the same order, so index i pairs
                 // them. Copying just the weight keeps the shared terms in place.
                 a.items[i]->weight = out.items[i]->weight;
               }
             }),
             d(docs.list, "__ifloordiv__"));
  } else {
    list.def("__itruediv__",
             InPlace<List, RealOperand>([](List& a, RealOperand x) {
               // Tested before the first weight changes, so a zero divisor leaves the whole list
               // as it was.
               if (x == 0.0) throw ZeroDivisionError(kDivisionByZeroMessage);
               for (auto& t : a.items) t->weight /= x.value;
             }),
             op, d(docs.list, "__itruediv__"))
        .def(
            "__floordiv__", [not_implemented](const List& a, Int32 k) { not_implemented(a, k); },
            d(docs.list, "__floordiv__"))
        .def(
            "__ifloordiv__",
            [not_implemented](const List& a, Int32 k) { not_implemented(a, k); },
            d(docs.list, "__ifloordiv__"));
  }
  list.def("__repr__", &ListText<K, C>, d(docs.list, "__repr__"))
      .def("__str__", &ListText<K, C>, d(docs.list, "__str__"));
  list.attr("__doc__") = docs.list.Lookup("__class__");
  if constexpr (!kInt) {
    // A real list can absorb partner constraints and terms in place after conversion. The integer
    // list has no such overload: += returns NotImplemented there and Python falls back to __add__,
    // which builds a new real list.
    list.def("__iadd__",
             InPlace<List, const PCon&>([](List& l, const PCon& c) { l.Append(ToReal(c), 1.0); }),
             op)
        .def("__iadd__",
             InPlace<List, const PTerm&>([](List& l, const PTerm& t) { l.Append(ToReal(t)); }),
             op);
  }
  // NumPy reads this attribute. An array meeting an operand of higher priority gives way in its
  // binary operators, so Python calls the reflected operator of the list instead of spreading the
  // operation over the array's elements.
  list.attr("__array_priority__") = 10;
}

template <class K, class C>
void BindConstraintFunctions(py::module_& m) {
  using Con = Constraint<K, C>;
  using PolyT = Poly<K, C>;
  // Integer bounds are whole numbers of any type, never truncated.
  using Arg = CoefArg<C>;
  namespace cn = libsorn::constraint;
  // Tried before the overload with bounds, so penalty(f) and penalty(f, "name") end here. A call
  // with eq=, le= or another bound keyword does not fit and goes on to the next overload.
  m.def(
      "penalty", [](const PolyT& poly, const std::string& label) { return cn::Penalty(poly, label); },
      py::arg("poly"), py::arg("label") = "");
  m.def(
      "penalty",
      [](const PolyT& given, std::optional<Arg> eq_arg, std::optional<Arg> le_arg, std::optional<Arg> ge_arg,
         std::optional<Arg> lt_arg, std::optional<Arg> gt_arg, const std::string& label) -> Con {
        const PolyT poly(given);  // the warning below may run Python code that changes `given`
        // The bounds are converted up front, so one that does not fit the coefficient type is
        // reported before a warning is issued.
        const std::optional<C> eq = ToCoefOption<C>(eq_arg), le = ToCoefOption<C>(le_arg),
                               ge = ToCoefOption<C>(ge_arg), lt = ToCoefOption<C>(lt_arg),
                               gt = ToCoefOption<C>(gt_arg);
        // The first bound that is set decides and the loop returns with it. Given le=3 and lt=5,
        // the condition is le with 3, and lt is not looked at.
        const std::pair<const std::optional<C>*, ConditionKind> order[] = {
            {&eq, ConditionKind::eq},
            {&le, ConditionKind::le},
            {&ge, ConditionKind::ge},
            {&lt, ConditionKind::lt},
            {&gt, ConditionKind::gt}};
        for (const auto& [value, kind] : order) {
          if (!*value) continue;
          if (kind == ConditionKind::ge || kind == ConditionKind::gt) {
            // A nonzero result means that the warning filters turned the warning into an
            // exception, which is already set and has to be passed on instead of building the
            // constraint.
            if (PyErr_WarnEx(PyExc_DeprecationWarning, kPenaltyWarning, 1) != 0) {
              throw py::error_already_set();
            }
          }
          return cn::Penalty(poly, Condition<C>(kind, **value), label);
        }
        // Reached when the bounds are all None, for example with an explicit eq=None.
        return cn::Penalty(poly, label);
      },
      py::arg("poly"), py::arg("eq") = py::none(), py::arg("le") = py::none(),
      py::arg("ge") = py::none(), py::arg("lt") = py::none(), py::arg("gt") = py::none(),
      py::arg("label") = "");
  m.def(
      "equal_to",
      [](const PolyT& poly, Arg eq, const std::string& label) { return cn::EqualTo(poly, C(eq), label); },
      py::arg("poly"), py::arg("eq"), py::arg("label") = "");
  // The same path as equal_to with the bound fixed to 1, so the condition is that the polynomial
  // has the value 1.
  m.def(
      "one_hot",
      [](const PolyT& poly, const std::string& label) { return cn::EqualTo(poly, C{1}, label); },
      py::arg("poly"), py::arg("label") = "");
  // The bound goes through CoefArg before it becomes a coefficient. The method and ratio are
  // passed on unchanged, with 0.5 as the ratio when the caller gives none.
  m.def(
      "less_equal",
      [](const PolyT& poly, Arg le, const std::string& label, InequalityFormulation method, RealArg ratio) {
        return cn::LessEqualSelect<K, C>(poly, C(le), label, method, ratio);
      },
      py::arg("poly"), py::arg("le"), py::arg("label") = "", py::arg("method") = InequalityFormulation::Default,
      py::arg("ratio") = 0.5);
  m.def(
      "greater_equal",
      [](const PolyT& poly, Arg ge, const std::string& label, InequalityFormulation method, RealArg ratio) {
        return cn::GreaterEqualSelect<K, C>(poly, C(ge), label, method, ratio);
      },
      py::arg("poly"), py::arg("ge"), py::arg("label") = "", py::arg("method") = InequalityFormulation::Default,
      py::arg("ratio") = 0.5);
  // The lower bound comes before the upper one in positional calls: clamp(f, 1, 3) means ge = 1
  // and le = 3. Unlike the one-sided functions it takes no ratio.
  m.def(
      "clamp",
      [](const PolyT& poly, Arg ge, Arg le, const std::string& label, InequalityFormulation method) {
        return cn::ClampSelect<K, C>(poly, C(ge), C(le), label, method);
      },
      py::arg("poly"), py::arg("ge"), py::arg("le"), py::arg("label") = "",
      py::arg("method") = InequalityFormulation::Default);
}

}  // namespace libsorn::bind
