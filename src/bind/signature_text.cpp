#include "bind/signature_text.hpp"

#include "bind/pybind11_series.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace libsorn::bind {

namespace py = pybind11;

namespace {

// ---- type expressions ------------------------------------------------------------
//
// What the binding layer writes for a type: alternatives joined by " | ",
// each a dotted name with optional bracketed arguments, or a bare bracketed
// list (the parameter list of a callable).

struct TypeExpr;

struct TypeAtom {
  std::string_view name;  // empty for a bare list
  bool bracketed = false;
  std::vector<TypeExpr> args;
};

struct TypeExpr {
  std::vector<TypeAtom> alternatives;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : text_(text) {}

  // The whole text as one expression; nothing when any of it is not one.
  std::optional<TypeExpr> ParseAll() {
    TypeExpr e;
    if (!ParseExpr(e, 0) || pos_ != text_.size()) return std::nullopt;
    return e;
  }

 private:
  static constexpr int kMaxDepth = 16;

  bool Consume(std::string_view token) {
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  bool ParseExpr(TypeExpr& e, int depth) {
    if (depth > kMaxDepth) return false;
    do {
      TypeAtom a;
      if (!ParseAtom(a, depth)) return false;
      e.alternatives.push_back(std::move(a));
    } while (Consume(" | "));
    return true;
  }
  bool ParseAtom(TypeAtom& a, int depth) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    a.name = text_.substr(start, pos_ - start);
    if (pos_ < text_.size() && text_[pos_] == '[') return ParseArgs(a, depth);
    return !a.name.empty();
  }
  bool ParseArgs(TypeAtom& a, int depth) {
    a.bracketed = true;
    ++pos_;
    if (Consume("]")) return true;
    for (;;) {
      TypeExpr e;
      if (!ParseExpr(e, depth + 1)) return false;
      a.args.push_back(std::move(e));
      if (Consume("]")) return true;
      if (!Consume(", ")) return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Runs of alternatives that stand for one classic type: the number
// protocols an integer, float or complex parameter accepts, and the forms a
// path parameter accepts.
struct AlternativeGroup {
  std::vector<std::string_view> names;
  std::string_view classic;
};

const std::vector<AlternativeGroup>& AlternativeGroups() {
  static const std::vector<AlternativeGroup> groups{
      {{"typing.SupportsComplex", "typing.SupportsFloat", "typing.SupportsIndex"}, "complex"},
      {{"typing.SupportsInt", "typing.SupportsIndex"}, "int"},
      {{"typing.SupportsFloat", "typing.SupportsIndex"}, "float"},
      {{"os.PathLike", "str", "bytes"}, "os.PathLike"},
  };
  return groups;
}

// Generic containers and protocols: the modern name and the classic one,
// used when the type has arguments.
const std::unordered_map<std::string_view, std::string_view>& GenericNames() {
  static const std::unordered_map<std::string_view, std::string_view> names{
      {"list", "List"},
      {"collections.abc.Sequence", "List"},
      {"dict", "Dict"},
      {"collections.abc.Mapping", "Dict"},
      {"set", "Set"},
      {"collections.abc.Set", "Set"},
      {"frozenset", "FrozenSet"},
      {"tuple", "Tuple"},
      {"type", "Type"},
      {"collections.abc.Iterable", "Iterable"},
      {"collections.abc.Callable", "Callable"},
      {"numpy.typing.NDArray", "numpy.ndarray"},
  };
  return names;
}

// Names without arguments. An iterator is shown as a plain `Iterator`,
// whatever its items; a parameter that takes any sequence as is, as
// `sequence`.
const std::unordered_map<std::string_view, std::string_view>& PlainNames() {
  static const std::unordered_map<std::string_view, std::string_view> names{
      {"collections.abc.Sequence", "sequence"},
      {"collections.abc.Iterable", "Iterable"},
      {"collections.abc.Iterator", "Iterator"},
      {"pybind11_builtins.iterator", "Iterator"},
      {"collections.abc.Callable", "Callable"},
      {"typing_extensions.Buffer", "buffer"},
      {"types.ModuleType", "module"},
      {"numpy.typing.NDArray", "numpy.ndarray"},
      {"typing.SupportsInt", "int"},
      {"typing.SupportsFloat", "float"},
  };
  return names;
}

std::string Render(const TypeExpr& e, bool numpy_item);

std::string RenderList(const std::vector<TypeExpr>& args, bool numpy_item) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += Render(args[i], numpy_item);
  }
  return out;
}

bool IsPlain(const TypeExpr& e, std::string_view name) {
  return e.alternatives.size() == 1 && !e.alternatives[0].bracketed &&
         e.alternatives[0].name == name;
}

// `numpy_item`: the item type of an array, where NumPy's boolean is `bool`.
std::string RenderAtom(const TypeAtom& a, bool numpy_item) {
  if (!a.bracketed) {
    if (numpy_item && a.name == "numpy.bool") return "bool";
    const auto& plain = PlainNames();
    if (const auto it = plain.find(a.name); it != plain.end()) return std::string(it->second);
    return std::string(a.name);
  }
  if (a.name.empty()) return "[" + RenderList(a.args, numpy_item) + "]";
  if (a.name == "collections.abc.Iterator") return "Iterator";
  // An array parameter: its item type, whatever the flags that follow.
  if (a.name == "typing.Annotated" && a.args.size() >= 2) {
    if (IsPlain(a.args[0], "numpy.typing.ArrayLike")) {
      return "numpy.ndarray[" + Render(a.args[1], true) + "]";
    }
    const TypeExpr& first = a.args[0];
    if (first.alternatives.size() == 1 && first.alternatives[0].name == "numpy.typing.NDArray") {
      return Render(first, false);
    }
  }
  const auto& generic = GenericNames();
  const auto it = generic.find(a.name);
  const std::string_view name = it != generic.end() ? it->second : a.name;
  const bool items = name == "numpy.ndarray";
  return std::string(name) + "[" + RenderList(a.args, numpy_item || items) + "]";
}

std::string Render(const TypeExpr& e, bool numpy_item) {
  std::vector<std::string> parts;
  const auto& alts = e.alternatives;
  for (std::size_t i = 0; i < alts.size();) {
    const AlternativeGroup* found = nullptr;
    for (const AlternativeGroup& g : AlternativeGroups()) {
      if (i + g.names.size() > alts.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < g.names.size() && match; ++k) {
        match = !alts[i + k].bracketed && alts[i + k].name == g.names[k];
      }
      if (match) {
        found = &g;
        break;
      }
    }
    if (found != nullptr) {
      parts.emplace_back(found->classic);
      i += found->names.size();
    } else {
      parts.push_back(RenderAtom(alts[i], numpy_item));
      ++i;
    }
  }
  if (parts.size() == 1) return parts[0];
  std::vector<std::string> rest;
  bool optional = false;
  for (auto& p : parts) {
    if (p == "None") {
      optional = true;
    } else {
      rest.push_back(std::move(p));
    }
  }
  std::string inner;
  if (rest.size() == 1) {
    inner = rest[0];
  } else {
    inner = "Union[";
    for (std::size_t i = 0; i < rest.size(); ++i) inner += (i > 0 ? ", " : "") + rest[i];
    inner += "]";
  }
  return optional ? "Optional[" + inner + "]" : inner;
}

// ---- signatures ----------------------------------------------------------------

// The classic spelling of the types in signatures, each type text rewritten
// once: a module's signatures share few distinct type texts. Also knows the
// C++ name of every class the module registered, as a signature shows a
// type whose class did not exist yet when the function was defined, and the
// Python name that class has.
class ClassicTypes {
 public:
  void AddClass(std::string cpp_name, std::string python_name) {
    by_length_.clear();
    classes_.emplace(std::move(cpp_name), std::move(python_name));
  }

  // Appends the classic spelling of `text` to `out`.
  void Append(std::string& out, std::string_view text) {
    // Plain names (a class, `int`, `object`) are the same in both spellings;
    // most types are such.
    bool plain = true;
    for (const char c : text) plain = plain && c != '[' && c != '|' && c != ':';
    if (plain && !StartsWith(text, "typing") &&
        !StartsWith(text, "collections") && !StartsWith(text, "types.") &&
        !StartsWith(text, "pybind11_builtins")) {
      out += text;
      return;
    }
    if (const auto it = cache_.find(text); it != cache_.end()) {
      out += it->second;
      return;
    }
    out += cache_.emplace(std::string(text), Rewrite(text)).first->second;
  }

 private:
  std::string Rewrite(std::string_view text) const {
    std::string named(text);
    if (named.find("::") != std::string::npos) {
      if (const auto it = classes_.find(named); it != classes_.end()) return it->second;
      NameNestedClasses(named);
    }
    const std::optional<TypeExpr> e = TypeParser(named).ParseAll();
    return e ? Render(*e, false) : named;
  }

  // A class registered after the function was defined may also stand inside
  // a generic type ("list[ns::Outer<ns::T>::Inner] | None"): each C++ name is
  // replaced by its Python name, the longest names first, so that the name
  // of an enclosing class never cuts into that of a nested one.
  void NameNestedClasses(std::string& text) const {
    if (by_length_.empty()) {
      for (const auto& entry : classes_) by_length_.push_back(&entry);
      std::sort(by_length_.begin(), by_length_.end(),
                [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    }
    const auto bounded = [&](std::size_t at, std::size_t size) {
      const auto name_char = [](char c) { return IsNameChar(c) || c == ':'; };
      return (at == 0 || !name_char(text[at - 1])) &&
             (at + size == text.size() || !name_char(text[at + size]));
    };
    for (const auto* entry : by_length_) {
      const auto& [cpp, python] = *entry;
      for (std::size_t at = text.find(cpp); at != std::string::npos; at = text.find(cpp, at)) {
        if (bounded(at, cpp.size())) {
          text.replace(at, cpp.size(), python);
          at += python.size();
        } else {
          at += cpp.size();
        }
      }
    }
  }

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::string> classes_;
  mutable std::vector<const std::pair<const std::string, std::string>*> by_length_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> cache_;
};

// Rewrites the type of each argument and the return type; the names,
// defaults and markers ("*args", "/") stay as they are. One pass over the
// text, outside brackets and quoted defaults.
std::string ClassicSignature(std::string_view signature, ClassicTypes& types) {
  constexpr std::size_t npos = std::string_view::npos;
  if (signature.empty() || signature.front() != '(') return std::string(signature);
  std::string out;
  out.reserve(signature.size());
  out += '(';
  std::size_t start = 1;      // of the current argument
  std::size_t colon = npos;   // of its ": "
  std::size_t equals = npos;  // of its " = "
  const auto argument = [&](std::size_t end) {
    if (colon == npos) {
      out += signature.substr(start, end - start);
      return;
    }
    const std::size_t type_end = equals == npos ? end : equals;
    out += signature.substr(start, colon + 2 - start);
    types.Append(out, signature.substr(colon + 2, type_end - colon - 2));
    out += signature.substr(type_end, end - type_end);
  };
  const auto next_is = [&](std::size_t i, char c) { return i + 1 < signature.size() && signature[i + 1] == c; };
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 1; i < signature.size(); ++i) {
    const char c = signature[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        break;
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        --depth;
        break;
      // A class that did not exist yet when the function was defined is
      // shown by its C++ name, whose template arguments hold ", " too
      // ("ns::Client<ns::Params, 0>"). Only inside a type: a default's text
      // may hold a lone "<" or ">".
      case '<':
        if (colon != npos && equals == npos) ++depth;
        break;
      case '>':
        if (colon != npos && equals == npos && depth > 0) --depth;
        break;
      case ')':
        if (depth-- > 0) break;
        if (signature.substr(i, 5) != ") -> ") return std::string(signature);
        if (i > start) argument(i);
        out += ") -> ";
        types.Append(out, signature.substr(i + 5));
        return out;
      case ',':
        if (depth == 0 && next_is(i, ' ')) {
          argument(i);
          out += ", ";
          start = i + 2;
          colon = equals = npos;
          ++i;
        }
        break;
      case ':':
        if (depth == 0 && colon == npos && next_is(i, ' ')) colon = i;
        break;
      case '=':
        if (depth == 0 && colon != npos && equals == npos && signature[i - 1] == ' ' && next_is(i, ' ')) {
          equals = i - 1;
        }
        break;
      default:
        break;
    }
  }
  return std::string(signature);
}

// ---- the module's functions ---------------------------------------------------

char* CopyText(const std::string& text) {
  // The binding layer releases these texts with free().
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

class SignatureRewriter {
 public:
  explicit SignatureRewriter(std::string prefix) : prefix_(std::move(prefix)) { seen_.reserve(1 << 14); }

  void VisitModule(py::handle module) {
    if (!seen_.insert(module.ptr()).second) return;
    PyObject* dict = PyModule_GetDict(module.ptr());
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    for (Py_ssize_t pos = 0; PyDict_Next(dict, &pos, &key, &item);) {
      const py::handle value(item);
      if (PyModule_Check(value.ptr())) {
        const char* name = PyModule_GetName(value.ptr());
        if (name == nullptr) throw py::error_already_set();
        if (Own(name)) VisitModule(value);
      } else if (PyType_Check(value.ptr())) {
        if (OwnType(value)) VisitType(value);
      } else {
        VisitMember(value);
      }
    }
  }

  void VisitType(py::handle type) {
    if (!seen_.insert(type.ptr()).second) return;
    PyObject* dict = reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict;
    if (dict == nullptr) return;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    for (Py_ssize_t pos = 0; PyDict_Next(dict, &pos, &key, &item);) {
      const py::handle value(item);
      if (PyType_Check(value.ptr())) {
        if (OwnType(value)) VisitType(value);
      } else {
        VisitMember(value);
      }
    }
  }

  // Every class the module registered, also those no module attribute names.
  void VisitRegisteredTypes() {
    for (const auto& entry : py::detail::get_local_internals().registered_types_cpp) {
      AddType(entry.second, false);
    }
    for (const auto& entry : py::detail::get_internals().registered_types_py) {
      for (py::detail::type_info* info : entry.second) AddType(info, true);
    }
    for (PyTypeObject* type : registered_) VisitType(reinterpret_cast<PyObject*>(type));
  }

 private:
  bool Own(std::string_view module_name) const {
    return module_name == prefix_ || StartsWith(module_name, prefix_ + ".");
  }
  bool OwnType(py::handle type) const {
    const py::object module = py::getattr(type, names_.module, py::none());
    return py::isinstance<py::str>(module) && Own(module.cast<std::string>());
  }

  void AddType(py::detail::type_info* info, bool check_module) {
    if (info == nullptr || info->type == nullptr) return;
    const py::handle type(reinterpret_cast<PyObject*>(info->type));
    if (check_module && !OwnType(type)) return;
    registered_.push_back(info->type);
    std::string cpp = info->cpptype->name();
    py::detail::clean_type_id(cpp);
    types_.AddClass(std::move(cpp), py::str(type.attr("__module__")).cast<std::string>() + "." +
                                        py::str(type.attr("__qualname__")).cast<std::string>());
  }

  void VisitMember(py::handle value) {
    PyObject* o = value.ptr();
    if (PyInstanceMethod_Check(o)) {
      o = PyInstanceMethod_GET_FUNCTION(o);
    } else if (PyMethod_Check(o)) {
      o = PyMethod_GET_FUNCTION(o);
    } else if (PyObject_TypeCheck(o, &PyStaticMethod_Type) || PyObject_TypeCheck(o, &PyClassMethod_Type)) {
      VisitMember(py::getattr(value, names_.func, py::none()));
      return;
    } else if (PyObject_TypeCheck(o, &PyProperty_Type)) {
      for (const py::str& accessor : names_.accessors) VisitMember(py::getattr(value, accessor, py::none()));
      return;
    }
    if (PyCFunction_Check(o)) RewriteFunction(o);
  }

  void RewriteFunction(PyObject* function) {
    if (!seen_.insert(function).second) return;
    PyObject* self = PyCFunction_GET_SELF(function);
    if (self == nullptr) return;
    py::detail::function_record* head = py::detail::function_record_ptr_from_PyObject(self);
    if (head == nullptr) return;
    auto* object = reinterpret_cast<PyCFunctionObject*>(function);
    // The docstring lists the overloads in chain order, each as the name
    // and the signature (unless signatures were switched off for it).
    std::optional<std::string> doc;
    std::size_t from = 0;
    for (py::detail::function_record* rec = head; rec != nullptr; rec = rec->next) {
      if (rec->signature == nullptr) continue;
      std::string classic = ClassicSignature(rec->signature, types_);
      if (classic == rec->signature) continue;
      if (!doc) doc.emplace(object->m_ml->ml_doc != nullptr ? object->m_ml->ml_doc : "");
      const std::string_view name = rec->name != nullptr ? rec->name : "";
      const std::size_t size = std::strlen(rec->signature);
      for (std::size_t at = doc->find(name, from); at != std::string::npos; at = doc->find(name, at + 1)) {
        if (doc->compare(at + name.size(), size, rec->signature) != 0) continue;
        doc->replace(at + name.size(), size, classic);
        from = at + name.size() + classic.size();
        break;
      }
      char* copy = CopyText(classic);
      std::free(rec->signature);
      rec->signature = copy;
    }
    if (doc) {
      char* copy = CopyText(*doc);
      std::free(const_cast<char*>(object->m_ml->ml_doc));
      object->m_ml->ml_doc = copy;
    }
  }

  struct Names {
    py::str func{"__func__"};
    py::str module{"__module__"};
    std::array<py::str, 3> accessors{py::str("fget"), py::str("fset"), py::str("fdel")};
  };

  std::string prefix_;
  Names names_;
  std::unordered_set<PyObject*> seen_;
  std::vector<PyTypeObject*> registered_;
  ClassicTypes types_;
};

}  // namespace

std::string ClassicSignature(std::string_view signature) {
  ClassicTypes types;
  return ClassicSignature(signature, types);
}

void UseClassicSignatures(py::module_& module) {
  SignatureRewriter rewriter(module.attr("__name__").cast<std::string>());
  // The registered classes first: their C++ names stand for them in the
  // signatures defined before they existed.
  rewriter.VisitRegisteredTypes();
  rewriter.VisitModule(module);
}

}  // namespace libsorn::bind
