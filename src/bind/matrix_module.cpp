// Registration of the four matrix classes, convert_to_matrix and the
// polynomial classes' to_Matrix, with the docstring tables of the matrices.

#include <array>
#include <string>

#include "bind/matrix_binder.hpp"
#include "core/poly.hpp"

namespace libsorn::bind {

namespace {

// The words a template of the matrix docstrings is formatted with, per class.
struct MatrixDocWords {
  // Leads the class part of every key in MakeMatrixDocTable and is compared there with
  // "libsorn::Ising" to tell the two kinds apart, so changing the spelling changes both the keys
  // and that choice.
  const char* kind;  // "libsorn::Binary" / "libsorn::Ising"
  const char* coef;  // "double" / "int"
  // Words in placeholder order, counted from zero here and from one in the templates: words[0]
  // fills %1% and words[11] fills %12%. Inserting a word in the middle shifts the placeholders
  // after it.
  std::array<std::string, 12> words;
};

// The opening role marker, up to and including the first backtick, is exactly 7 characters long.
// ClassDoc skips it by that count, so a change to the start of this string must change the offset
// there.
constexpr const char* kIsingFormula =
    ":math:`s^{\\mathrm{T}} J s  - \\mathrm{Tr}J + s^{\\mathrm{T}} \\cdot \\operatorname{diag} J`";

// Lays out a printed (matrix, constant) result, one row per argument. The later rows carry five
// spaces, four for the docstring's example block and one to sit inside the parenthesis; the first
// row has none because the template line already indents its placeholder.
std::string Pair(const char* first, const char* second, const char* third) {
  return std::string(first) + "\n     " + second + "\n     " + third;
}

std::array<MatrixDocWords, 4> AllMatrixDocWords() {
  const std::string to_ising =
      "By this function, the QUBO formulation :math:`q^T Q q` would be transformed to the Ising "
      "model formulation :math:s^{\\mathrm{T}} J s  - \\mathrm{Tr}J + s^{\\mathrm{T}} \\cdot "
      "\\operatorname{diag} J`, where :math:`s` is a vector of variables and :math:`J` is an "
      "upper triangular square matrix. The conversion is along :math:`s = 2q - \\left\\{1 "
      "\\right\\}`.";
  const std::string to_qubo = std::string("By this function, the Ising model formulation ") +
                              kIsingFormula +
                              " would be transformed to the QUBO formulation :math:`q^T Q q`, "
                              "where :math:`q` is a vector of variables and :math:`Q` is an "
                              "upper triangular square matrix. The conversion is along :math:`s "
                              "= 2q - \\left\\{1 \\right\\}`.";
  // Results of the conversions for the matrix of kExample, with cells 1, 2 and 3. With q = (s + 1)
  // / 2 a product q0 q1 gives a quarter each of s0 s1, s0, s1 and 1. So cell (0,1) is 1/4 = 0.25,
  // diagonal cell 0 is (1 + 2) / 4 = 0.75, and the constant is (1 + 2 + 3) / 4 = 1.5.
  const std::string a = Pair("([[0.75, 0.25, 0.5],", "[0, 1, 0.75],", "[0, 0, 1.25]], 1.5)");
  // The integer form of the same result is all zeros: 1/4, 2/4 and 3/4 each truncate to 0 before
  // they are summed, although the real diagonal reaches 1 and 1.25.
  const std::string b = Pair("([[0, 0, 0],", "[0, 0, 0],", "[0, 0, 0]], 0)");
  // A conversion to the kind the matrix already has: the cells are unchanged and the constant is
  // zero.
  const std::string c = Pair("([[0, 1, 2],", "[0, 0, 3],", "[0, 0, 0]], 0.0)");
  const std::string d = Pair("([[0, 1, 2],", "[0, 0, 3],", "[0, 0, 0]], 0)");
  // The opposite direction, s = 2q - 1: s0 s1 becomes 4 q0 q1 - 2 q0 - 2 q1 + 1. Cell (0,1) is 4 *
  // 1 = 4, diagonal cell 0 is -2 * (1 + 2) = -6, and the constant is 1 + 2 + 3 = 6.
  const std::string e = Pair("([[-6, 4, 8],", "[0, -8, 12],", "[0, 0, -10]], 6.0)");
  const std::string f = Pair("([[-6, 4, 8],", "[0, -8, 12],", "[0, 0, -10]], 6)");
  const std::string qubo = ":math:`q^{T} Q q`";
  const std::string bin_domain = ":math:`q \\in \\{0, 1\\}^n`";
  const std::string spin_domain = ":math:`s \\in \\{-1, 1\\}^n`";
  // The seventh word is the printed result of to_IsingMatrix and the eighth that of
  // to_BinaryMatrix, so the unchanged matrix is eighth for Binary and seventh for Ising. The last
  // two words explain the conversion; the one towards the class's own kind is empty. The decimal
  // suffixes differ because polynomials print 2.000000 while evaluate prints 3.0, and the integer
  // classes need neither.
  return {{
      {"libsorn::Binary", "double",
       {"Binary", "", "q", ".000000", qubo, ".0", a, c, "real", bin_domain, to_ising, ""}},
      {"libsorn::Binary", "int",
       {"Binary", "Int", "q", "", qubo, "", b, d, "integer", bin_domain, to_ising, ""}},
      {"libsorn::Ising", "double",
       {"Ising", "", "s", ".000000", kIsingFormula, ".0", c, e, "real", spin_domain, "", to_qubo}},
      {"libsorn::Ising", "int",
       {"Ising", "Int", "s", "", kIsingFormula, "", d, f, "integer", spin_domain, "", to_qubo}},
  }};
}

std::string ClassDoc(bool ising, bool integer) {
  const std::string first = std::string("Upper triangular matrix representation of ") +
                            (ising ? "the Ising model" : "QUBO model") + " with " +
                            (integer ? "integer" : "real") + " coefficients.\n";
  // The sentence opens its own math role with "H = ", so the formula is appended without its
  // marker; the formula's closing backtick then ends the role.
  const std::string form =
      ising ? std::string("    The Ising model will be the form of :math:`H = ") +
                  (kIsingFormula + 7) +
                  ", where :math:`s` is a vector of\n    variables and :math:`J` is a square "
                  "matrix.\n"
            : "    The QUBO model will be the form of :math:`y = \\min_q q^{T} Q q`, where "
              ":math:`q` is a vector of\n    variables and :math:`Q` is a square matrix.\n";
  const char* letters = ising ? ":math:`J` and :math:`s`" : ":math:`Q` and :math:`q`";
  return first + "\n" + form + "\n    This class denotes the upper triangular matrix representation of " +
         (ising ? ":math:`J`" : ":math:`Q`") +
         ".\n\n    Note:\n        In the descriptions of class methods, " + letters +
         " are the matrix and the vector this class represents, respectively.\n\n"
         "    Note:\n        The following operators are defined for the class.\n"
         "            * Indexing: ``a[slices]`` (:func:`__getitem__`, :func:`__setitem__`)\n"
         "            * Equality: ``a == b`` (:func:`__eq__`)\n"
         "            * Inequality: ``a != b`` (:func:`__ne__`)\n"
         "            * Addition: ``a + b`` (:func:`__add__`, :func:`__radd__`, :func:`__iadd__`)\n"
         "            * Subtraction: ``a - b`` (:func:`__sub__`, :func:`__rsub__`, "
         ":func:`__isub__`)\n"
         "            * Multiplication: ``a * b`` (:func:`__mul__`, :func:`__rmul__`, "
         ":func:`__imul__`)\n"
         "            * Division: ``a / b`` (:func:`__truediv__`, :func:`__rtruediv__`, "
         ":func:`__itruediv__`)\n"
         "            * Floor Division: ``a // b`` (:func:`__floordiv__`, :func:`__rfloordiv__`, "
         ":func:`__ifloordiv__`)\n";
}

// Shared start of the method examples. It ends with a complete output line, so a template can
// append its own prompt line directly. The results in AllMatrixDocWords are worked out from these
// three cells, and so is evaluate([0, 1, 1]) = 3, where only cell (1,2) counts; change them
// together. %1%%2% gives, for instance, BinaryInt.
constexpr const char* kExample =
    ".. admonition:: Example\n\n"
    "    >>> from tessary import %1%%2%Matrix\n"
    "    >>> m = %1%%2%Matrix(3)\n"
    "    >>> m[0, 1] = 1\n"
    "    >>> m[0, 2] = 2\n"
    "    >>> m[1, 2] = 3\n"
    "    >>> m\n"
    "    [[0, 1, 2],\n"
    "     [0, 0, 3],\n"
    "     [0, 0, 0]]\n";

struct MethodTemplate {
  // First part of the table key, followed by the kind and coefficient words of the class.
  const char* name;
  const char* signature;  // nullptr: none
  std::string text;
};

// One template per method, expanded for each of the four classes, which makes 28 entries. The
// texts are format strings, so a literal percent sign in them has to be doubled.
std::array<MethodTemplate, 7> MethodTemplates() {
  // A std::string, because the string literals below can't be joined to a plain character pointer
  // with +.
  const std::string ex = kExample;
  return {{
      {"__init__", "__init__(size)",
       "Returns a zero-matirx with specified size.\n\nArgs:\n    size (:obj:`int`): Size of the "
       "matrix.\n\n" + ex},
      {"evaluate", "evaluate(self , object)",
       "Evaluates the matrix with array `%3%`.\n\nArgs:\n    object: array-like.\n        The "
       "size of arary `object` should be equal to the matrix size.\n\nReturns:\n    %5%\n\n" +
           ex + "    >>> m.evaluate([0, 1, 1])\n    3%6%\n"},
      {"to_IsingMatrix", nullptr,
       "Converts the matrix to :class:`Ising%2%Matrix`.\n\n%11%\n\nThis function returns the "
       "pair of the converted :class:`Ising%2%Matrix` :math:`J` and the constant term :math:`c` "
       "in the converted Ising model formulation.\n\nReturns:\n    :math:`(J, c)`\n\n" +
           ex + "    >>> m.to_IsingMatrix()\n    %7%\n"},
      {"to_Poly", nullptr,
       "Converts the matrix to :class:`%1%%2%Poly`.\n\nReturns:\n    :class:`%1%%2%Poly`: "
       "polynomial expression of the matrix\n\n" +
           ex + "    >>> m.to_Poly()\n    %3%_0 %3%_1 + 2%4% %3%_0 %3%_2 + 3%4% %3%_1 %3%_2\n"},
      {"to_BinaryMatrix", nullptr,
       "Converts the matrix to :class:`Binary%2%Matrix`.\n\n%12%\n\nThis function returns the "
       "pair of the converted :class:`Binary%2%Matrix` :math:`Q` and the constant term "
       ":math:`c` in the converted QUBO formulation.\n\nReturns:\n    :math:`(Q, c)`\n\n" +
           ex + "    >>> m.to_BinaryMatrix()\n    %8%\n"},
      {"resize", nullptr,
       "Resizes the matrix.\n\n.. admonition:: Example\n\n    >>> from tessary import "
       "%1%%2%Matrix\n    >>> m = %1%%2%Matrix(2)\n    >>> m[0, 1] = 1\n    >>> m\n    [[0, 1],\n"
       "     [0, 0]]\n    >>> m.resize(3)\n    >>> m\n    [[0, 1, 0],\n     [0, 0, 0],\n     [0, "
       "0, 0]]\n"},
      {"size", nullptr,
       "Returns the matrix size.\n\nReturns:\n    :obj:`int`: size of the matrix\n\n.. "
       "admonition:: Example\n\n    >>> from tessary import %1%%2%Matrix\n    >>> m = "
       "%1%%2%Matrix(3)\n    >>> m.size()\n    3\n"},
  }};
}

template <class K, class C>
void BindConvertToMatrix(py::module_& module, DocTable& docs) {
  // Overload with an explicit size. Each variant adds this one and the one without a size to the
  // same Python name, and pybind11 chooses by the polynomial's type and the number of arguments.
  module.def(
      "convert_to_matrix",
      [](const Poly<K, C>& poly, Integral<std::size_t> size) {
        auto [m, c] = ConvertToMatrix(poly, size, TriangularMatrix<K, C>());
        // The matrix is moved into its Python object, which avoids copying its cells; the constant
        // is a plain number.
        return py::make_tuple(std::move(m), c);
      },
      py::arg("poly"), py::arg("size"), py::doc(docs.Lookup("convert_to_matrix")));
  module.def(
      "convert_to_matrix",
      [](const Poly<K, C>& poly) {
        auto [m, c] = ConvertToMatrix(poly);
        return py::make_tuple(std::move(m), c);
      },
      py::arg("poly"), py::doc(docs.Lookup("convert_to_matrix")));
}

// `to_Matrix` of the (already registered) polynomial class of the variant,
// in the place the polynomial class reserved for it: its placeholder is no
// function, so the binding starts a new overload chain.
template <class K, class C>
void BindToMatrix() {
  // Looks up a class that already exists, so the polynomial classes have to be registered before
  // this runs.
  auto cls = DeclaredClass<Poly<K, C>>();
  cls.def(
      "to_Matrix",
      [](const Poly<K, C>& poly) {
        auto [m, c] = ConvertToMatrix(poly);
        return py::make_tuple(std::move(m), c);
      },
      "no docstring");
}

}  // namespace

DocTable MakeMatrixDocTable() {
  DocTable table;
  const auto words = AllMatrixDocWords();
  for (const auto& w : words) {
    // Compared as std::string, since == on the two character pointers would compare addresses and
    // not text.
    const bool ising = std::string(w.kind) == "libsorn::Ising";
    const bool integer = std::string(w.coef) == "int";
    // The key is the three parts run together without a separator, for example
    // "__class__libsorn::Isingint".
    table.Add(std::string("__class__") + w.kind + w.coef, MakeDocFormat(ClassDoc(ising, integer)));
  }
  for (const auto& t : MethodTemplates()) {
    for (const auto& w : words) {
      const auto& v = w.words;
      // Every template is fed all twelve words, though none names them all. A plain boost::format
      // throws too_many_args on surplus arguments, so these texts go through FeedDocFormat.
      boost::format text = FeedDocFormat(t.text, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                         v[8], v[9], v[10], v[11]);
      const std::string key = std::string(t.name) + w.kind + w.coef;
      // Only __init__ and evaluate bring a signature of their own; the other methods are stored
      // with their text alone.
      if (t.signature) {
        table.Add(key, MakeDocFormat(t.signature), text);
      } else {
        table.Add(key, text);
      }
    }
  }
  return table;
}

DocTable MakeConvertToMatrixDocTable() {
  DocTable table;
  // The key has no class part: convert_to_matrix is one module function, and the overloads of all
  // four variants look up this same entry.
  table.Add("convert_to_matrix", MakeDocFormat("convert_to_matrix(poly, size = None)"),
            MakeDocFormat(
                "Converts Poly class to Matrix class.\n\n"
                "    Args:\n        poly: Poly class.\n        size (:obj:`int`, optional): "
                "matrix size.\n\n"
                "    Returns:\n        matrix class\n\n"
                "    Note:\n        The correspondence between Poly class and Matrix class is "
                "described as follows.\n\n"
                "        ===================== =====================\n"
                "        poly                   matrix\n"
                "        ===================== =====================\n"
                "        :obj:`BinaryPoly`      :obj:`BinaryMatrix`\n"
                "        :obj:`BinaryIntPoly`   :obj:`BinaryIntMatrix`\n"
                "        :obj:`IsingPoly`       :obj:`IsingMatrix`\n"
                "        :obj:`IsingIntPoly`    :obj:`IsingIntMatrix`\n"
                "        ===================== =====================\n\n"));
  return table;
}

// Kept apart from BindMatrixModule, which defines the methods. pybind11 can turn a returned matrix
// into a Python object only once its class is registered.
void DeclareMatrixClasses(py::module_& module, const std::string& suffix) {
  DeclareVariantClasses<TriangularMatrix>(module, suffix);
}

// Needs the polynomial classes registered beforehand, because the last step adds to_Matrix to
// them. Both tables are locals that serve only while the bindings are being defined.
void BindMatrixModule(py::module_& module) {
  DocTable docs = MakeMatrixDocTable();
  DocTable convert_docs = MakeConvertToMatrixDocTable();
  BindMatrixClass<Binary, double>(module, docs);
  BindMatrixClass<Binary, std::int32_t>(module, docs);
  BindMatrixClass<Ising, double>(module, docs);
  BindMatrixClass<Ising, std::int32_t>(module, docs);
  {
    // The option lasts as long as this object, so the braces confine it to convert_to_matrix,
    // whose docstring brings its own signature line. The to_Matrix bindings below are made under
    // the caller's settings again.
    py::options options;
    options.disable_function_signatures();
    BindConvertToMatrix<Binary, double>(module, convert_docs);
    BindConvertToMatrix<Binary, std::int32_t>(module, convert_docs);
    BindConvertToMatrix<Ising, double>(module, convert_docs);
    BindConvertToMatrix<Ising, std::int32_t>(module, convert_docs);
  }
  BindToMatrix<Binary, double>();
  BindToMatrix<Binary, std::int32_t>();
  BindToMatrix<Ising, double>();
  BindToMatrix<Ising, std::int32_t>();
}

}  // namespace libsorn::bind
