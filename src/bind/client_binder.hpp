#pragma once
// The parts of the Python surface that every client shares, written once as
// templates over the client type: the solve overloads, `version` and
// `num_bits`, the result sequence, settings properties, ClientSolution, and
// the interpreter hooks that make service waits interruptible.
//
// A client's binding unit (bind/client_<name>.cpp) registers its own classes
// and settings and calls these for everything shared.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "bind/in_use.hpp"
#include "bind/keep_alive.hpp"
#include "client/client.hpp"
#include "client/doc_table.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::bind {

namespace py = pybind11;

// Warnings go to Python's RuntimeWarning, waits release the interpreter lock
// and honour Python's pending signals, and an interrupted request surfaces as
// KeyboardInterrupt. Idempotent; the first client registration calls it.
void InstallClientPythonHooks();

// The last component of a qualified native name.
std::string LastComponent(const std::string& qualified);

// A docstring format from a table text.
inline boost::format F(const std::string& text) { return MakeDocFormat(text); }

// The `solve` docstring body of client `name`: overloads, arguments, result
// class and an example; `setup` holds the example's client lines (indented
// by eight spaces, each ending in a newline), `doctest` what follows it. The
// result class is written `result`, or "<name>Result" when that is empty.
std::string ClientSolveDoc(const std::string& name, const std::string& setup,
                           const std::string& doctest, const std::string& result = "");

// The same with the example every client shares: `client = name()`, then the
// lines of `setup` (one per line, unindented), solving the three-variable
// example.
std::string ClientSolveDoc(const std::string& client, const std::string& setup);
// As above, with the result class written `result`.
std::string ClientSolveDocWithResult(const std::string& client, const std::string& setup,
                                     const std::string& result);

// The argument list of the polynomial and matrix forms of `solve`, one
// bullet per argument, and the result line of client `name`.
std::string BulletedSolveArgsDoc(const std::string& name);

// The result-class table of client `name`: the class, `timing`, `solutions`
// and `annealing_time_ms`; the client adds its own members.
DocTable ClientResultDocs(const std::string& name);

// A member's docstring: its text, then the ":type:" line (`type` as written
// into the line, e.g. ":obj:`float`").
std::string TypedDoc(const std::string& text, const std::string& type);

// The "solutions" and "annealing_time_ms" entries every result table holds.
void AddResultSequenceDocs(DocTable& docs);

// The ClientSolution table: the type line of `values` and the text of
// `frequency` differ between clients.
DocTable ClientSolutionDocs(const std::string& values_type = ":obj:`list`",
                            const std::string& frequency = "The number of identical solutions.");

// The first client registration of the process creates ClientSolution.
void DeclareClientSolution(py::module_& module, DocTable& docs);

// ---- one dispatcher per call shape --------------------------------------------------------
//
// pybind11 stamps out a dispatcher (argument loading, the call, the result's
// conversion) per bound callable and, since `self` is one of the arguments,
// per class. The accessors and methods that many classes share differ only
// in `self`, so they are bound here through one dispatcher per shape (result
// and further argument types): it loads `self` through the type-erased path
// of the class registered for the record's type, then calls a small
// per-class function with the argument values. The signature and docstring
// are generated from the types the plain binding would have, so Python sees
// exactly the same function.
namespace erased {

// The per-class part of a binding: `self` (already loaded, never null), the
// record's payload, the further arguments.
template <class R, class... A>
using Thunk = R (*)(void* self, void* payload, A... args);

// A result of a registered class leaves the per-class function as a Python
// object already (by value, moved as pybind11 moves a returned value); any
// other result is converted by the shared dispatcher.
template <class R>
inline constexpr bool kCastInThunk =
    std::is_base_of_v<py::detail::type_caster_generic, py::detail::make_caster<R>>;
template <class R>
using ThunkResult = std::conditional_t<kCastInThunk<R>, py::object, R>;

// The shared dispatcher of shape (R, A...). The record holds the native type
// of `self` (data[0]), the thunk (data[1]) and its payload (data[2]).
template <class R, class... A>
py::handle Dispatch(py::detail::function_call& call) {
  using namespace py::detail;
  argument_loader<py::handle, A...> loader;  // `self` as it came, loaded below
  if (!loader.load_args(call)) return PYBIND11_TRY_NEXT_OVERLOAD;
  type_caster_generic self(*static_cast<const std::type_info*>(call.func.data[0]));
  if (!self.load(call.args[0], call.args_convert[0])) return PYBIND11_TRY_NEXT_OVERLOAD;
  if (self.value == nullptr) throw py::reference_cast_error();
  const auto thunk = reinterpret_cast<Thunk<R, A...>>(call.func.data[1]);
  void* payload = call.func.data[2];
  const auto invoke = [&](py::handle, A... args) -> R {
    return thunk(self.value, payload, std::forward<A>(args)...);
  };
  if constexpr (std::is_void_v<R>) {
    std::move(loader).template call<void, void_type>(invoke);
    return py::none().release();
  } else {
    if (call.func.is_setter) {
      (void)std::move(loader).template call<R, void_type>(invoke);
      return py::none().release();
    }
    if constexpr (std::is_reference_v<R>) {
      // A setting read by reference is copied before it is converted: the
      // conversion makes Python objects, which may run Python code (a
      // collection's __del__) that assigns the very setting being read.
      std::remove_cvref_t<R> value = std::move(loader).template call<R, void_type>(invoke);
      return make_caster<std::remove_cvref_t<R>>::cast(std::move(value), py::return_value_policy::move,
                                                       call.parent);
    } else {
      return make_caster<R>::cast(std::move(loader).template call<R, void_type>(invoke),
                                  return_value_policy_override<R>::policy(call.func.policy),
                                  call.parent);
    }
  }
}

// Everything a function record of the shared path needs: the native type of
// `self`, the dispatcher, the thunk and its payload (released by
// `free_payload`, if any, with the function), and the signature pybind11
// generates for the plain binding.
struct Binding {
  const std::type_info* self;
  py::handle (*dispatch)(py::detail::function_call&);
  void* thunk;
  void* payload;
  void (*free_payload)(py::detail::function_record*);
  const char* signature;
  const std::type_info* const* types;
  std::size_t nargs;
};

// Applies further attributes (held behind the second argument) to a record.
using Attributes = void (*)(py::detail::function_record*, const void*);

template <class... Extra>
void ApplyAttributes(py::detail::function_record* rec, const void* extras) {
  std::apply(
      [rec](const Extra&... extra) {
        py::detail::process_attributes<Extra...>::init(extra..., rec);
      },
      *static_cast<const std::tuple<Extra...>*>(extras));
}

// The function of `binding`: `method` gives it name, `self` and sibling as
// `class_::def` does (`scope` the class), `setter` marks a property setter,
// `attributes` (if any) come last. Only attributes that act when the function
// is made are supported, none that acts on a call (keep_alive, call_guard).
py::cpp_function MakeFunction(const Binding& binding, const char* method, py::handle scope,
                              bool setter, Attributes attributes = nullptr,
                              const void* extras = nullptr);

// `class_::def(name, ...)` with the function of `binding`.
void AddMethod(py::handle cls, const char* name, const Binding& binding,
               Attributes attributes = nullptr, const void* extras = nullptr);

// `class_::def_property(name, get, set, doc)` with functions already made
// (`set` null for a read-only property).
void AddProperty(py::handle cls, const char* name, const py::cpp_function& get,
                 const py::cpp_function& set, const char* doc);

template <class S>
struct SignatureOf;
template <class Ret, class... Args>
struct SignatureOf<Ret(Args...)> {
  using Readable = py::detail::ReadableFunctionSignature<
      py::detail::argument_loader<Args...>,
      py::detail::make_caster<std::conditional_t<std::is_void_v<Ret>, py::detail::void_type, Ret>>>;
};

// The binding of `thunk` on class T with the signature of `Sig` (self first,
// as pybind11 deduces it from the plain callable).
template <class T, class Sig, class R, class... A>
Binding Bind(Thunk<R, A...> thunk, void* payload = nullptr,
             void (*free_payload)(py::detail::function_record*) = nullptr) {
  using Readable = typename SignatureOf<Sig>::Readable;
  return Binding{&typeid(T),
                 &Dispatch<R, A...>,
                 reinterpret_cast<void*>(thunk),
                 payload,
                 free_payload,
                 Readable::kSig.text,
                 Readable::kTypes.data(),
                 1 + sizeof...(A)};
}

// The thunk of a captureless callable F taking (Self, A...).
template <class F, class R, class Self, class... A>
ThunkResult<R> CallStateless(void* self, void*, A... args) {
  using T = std::remove_reference_t<Self>;
  if constexpr (kCastInThunk<R>) {
    return py::cast(F{}(*static_cast<T*>(self), std::forward<A>(args)...));
  } else {
    return F{}(*static_cast<T*>(self), std::forward<A>(args)...);
  }
}

// The thunk of a member M of class T held in the payload: a member function
// called with A..., or a data member read.
template <class T, class M, class R, class... A>
ThunkResult<R> CallMember(void* self, void* payload, A... args) {
  const M member = *static_cast<const M*>(payload);
  if constexpr (std::is_member_function_pointer_v<M>) {
    if constexpr (kCastInThunk<R>) {
      return py::cast((static_cast<T*>(self)->*member)(std::forward<A>(args)...));
    } else {
      return (static_cast<T*>(self)->*member)(std::forward<A>(args)...);
    }
  } else if constexpr (kCastInThunk<R>) {
    return py::cast(R(static_cast<const T*>(self)->*member));
  } else {
    return static_cast<const T*>(self)->*member;
  }
}

// The thunk that assigns its argument to data member M of class T.
template <class T, class M, class V>
void AssignMember(void* self, void* payload, V value) {
  static_cast<T*>(self)->*(*static_cast<const M*>(payload)) = std::forward<V>(value);
}

template <class M>
void FreeMember(py::detail::function_record* rec) {
  delete static_cast<M*>(rec->data[2]);
}

// The signature pybind11 gives member function M bound on class T: `self`
// as a pointer.
template <class T, class M>
struct MemberSignature;
template <class T, class C, class R, class... A>
struct MemberSignature<T, R (C::*)(A...)> {
  using Type = R(T*, A...);
};
template <class T, class C, class R, class... A>
struct MemberSignature<T, R (C::*)(A...) const> {
  using Type = R(const T*, A...);
};

template <class S>
struct Parts;
template <class Ret, class Self, class... A>
struct Parts<Ret(Self, A...)> {
  using Result = Ret;
  using SelfType = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<Self>>>;
  template <class F>
  static constexpr Thunk<ThunkResult<Ret>, A...> kStateless = &CallStateless<F, Ret, Self, A...>;
  template <class T, class M>
  static constexpr Thunk<ThunkResult<Ret>, A...> kMember = &CallMember<T, M, Ret, A...>;
};

template <class F>
concept Stateless = std::is_class_v<F> && std::is_empty_v<F> &&
                    std::is_default_constructible_v<F> && requires { &F::operator(); };

// The signature pybind11 deduces for F bound on class T: a captureless
// callable, a member function (`self` as a pointer), or a data member read
// by value.
template <class T, class F>
struct SignatureFor {
  using Type = py::detail::function_signature_t<F>;
};
template <class T, class F>
  requires std::is_member_function_pointer_v<F>
struct SignatureFor<T, F> {
  using Type = typename MemberSignature<T, F>::Type;
};
template <class T, class F>
  requires std::is_member_object_pointer_v<F>
struct SignatureFor<T, F> {
  using Type = std::remove_cvref_t<decltype(std::declval<const T&>().*std::declval<F>())>(
      const T&);
};

// A result the shared dispatcher converts, or a registered class by value.
template <class R>
inline constexpr bool kErasableResult =
    !kCastInThunk<R> || (!std::is_reference_v<R> && !std::is_pointer_v<R>);

// Whether `f` can go through a shared dispatcher on class T: a captureless
// callable or a member taking `self` as a T, yielding no reference to a
// registered class.
template <class T, class F>
concept Erasable =
    (Stateless<F> || std::is_member_pointer_v<F>) &&
    std::is_same_v<typename Parts<typename SignatureFor<T, F>::Type>::SelfType, T> &&
    kErasableResult<typename Parts<typename SignatureFor<T, F>::Type>::Result>;

template <class T, class F>
  requires Erasable<T, F>
Binding BindCallable(F f) {
  using Sig = typename SignatureFor<T, F>::Type;
  if constexpr (std::is_member_pointer_v<F>) {
    return Bind<T, Sig>(Parts<Sig>::template kMember<T, F>, new F(f), &FreeMember<F>);
  } else {
    return Bind<T, Sig>(Parts<Sig>::template kStateless<F>);
  }
}

// The getter or setter pybind11 would make of `f` on class T.
template <class T, class F>
py::cpp_function Accessor(F f, bool setter = false) {
  return MakeFunction(BindCallable<T>(f), nullptr, py::handle(), setter);
}

// The setter pybind11 would make of data member `member` assigned a V.
template <class T, class V, class M>
py::cpp_function Assigner(M member) {
  const Thunk<void, V> assign = &AssignMember<T, M, V>;
  return MakeFunction(Bind<T, void(T&, V)>(assign, new M(member), &FreeMember<M>), nullptr,
                      py::handle(), true);
}

// Like Dispatch, then keeps `self` alive while the result lives.
template <class R, class... A>
py::handle DispatchKeepingSelf(py::detail::function_call& call) {
  const py::handle result = Dispatch<R, A...>(call);
  py::detail::process_attribute<KeepSelfAlive>::postcall(call, result);
  return result;
}

// `version`, `num_bits` and the eight overloads of `solve`, bound in that
// order with the bindings in `methods`.
void AddClientMethods(py::handle cls, const Binding (&methods)[10], DocTable& docs);

// `annealing_time_ms`, `__getitem__` (index), `__len__`, `__iter__` and
// `__getitem__` (slice), bound in that order.
void AddResultSequence(py::handle cls, const Binding (&methods)[5], DocTable& docs);

}  // namespace erased

// `cls.def(name, f, extra...)`, through the shared dispatcher where `f` allows.
template <class T, class F, class... Extra>
void Def(py::class_<T>& cls, const char* name, F f, const Extra&... extra) {
  if constexpr (erased::Erasable<T, F>) {
    if constexpr (sizeof...(Extra) == 0) {
      erased::AddMethod(cls, name, erased::BindCallable<T>(f));
    } else {
      const std::tuple<Extra...> extras(extra...);
      erased::AddMethod(cls, name, erased::BindCallable<T>(f),
                        &erased::ApplyAttributes<Extra...>, &extras);
    }
  } else {
    cls.def(name, f, extra...);
  }
}

// The getter function of a property: erased where the accessor allows, else
// the plain getter, as def_property_readonly registers it.
template <class T, class Getter>
py::cpp_function GetterFunction(Getter get) {
  if constexpr (erased::Erasable<T, Getter>) {
    return erased::Accessor<T>(get);
  } else {
    return py::cpp_function(py::method_adaptor<T>(get));
  }
}

// `cls.def_property_readonly(name, get, doc)`, likewise.
template <class T, class Getter>
void ReadOnlyProperty(py::class_<T>& cls, const char* name, Getter get,
                      const char* doc = nullptr) {
  erased::AddProperty(cls, name, GetterFunction<T>(get), py::cpp_function(), doc);
}

// `cls.def_property(name, get, set, doc)`, likewise.
template <class T, class Getter, class Setter>
void Property(py::class_<T>& cls, const char* name, Getter get, Setter set, const char* doc) {
  if constexpr (erased::Erasable<T, Getter> && erased::Erasable<T, Setter>) {
    erased::AddProperty(cls, name, erased::Accessor<T>(get), erased::Accessor<T>(set, true), doc);
  } else {
    // The plain accessors, registered as def_property does.
    erased::AddProperty(cls, name, py::cpp_function(py::method_adaptor<T>(get)),
                        py::cpp_function(py::method_adaptor<T>(set), py::is_setter()), doc);
  }
}

// `cls.def_readonly(name, member, doc)`, likewise where the member is no
// registered class.
template <class T, class C, class D>
void ReadOnlyMember(py::class_<T>& cls, const char* name, const D C::*member,
                    const char* doc = nullptr) {
  using M = const D C::*;
  if constexpr (!erased::kCastInThunk<D> && !std::is_pointer_v<D>) {
    const erased::Thunk<const D&> read = &erased::CallMember<T, M, const D&>;
    // def_readonly's getter is a method from the start.
    erased::AddProperty(
        cls, name,
        erased::MakeFunction(erased::Bind<T, const D&(const T&)>(read, new M(member),
                                                                  &erased::FreeMember<M>),
                             nullptr, cls, false),
        py::cpp_function(), doc);
  } else {
    cls.def_readonly(name, member, doc);
  }
}

// A read-write property over an accessor pair of the native object.
template <class T, class Getter, class Setter>
void Setting(py::class_<T>& cls, const char* name, Getter get, Setter set, DocTable& docs) {
  Property(cls, name, get, set, docs.Lookup(name));
}

// A text setting whose setter gives back the text it was given, as the
// clients that document their setters "({%}, {str}) -> str" do. An
// assignment to the property discards the value; the setter function called
// on its own returns it, so it carries no setter marker (which would make
// pybind11 return None).
template <class T, class Getter, class C>
void EchoingSetting(py::class_<T>& cls, const char* name, Getter get,
                    void (C::*set)(const std::string&), DocTable& docs) {
  erased::AddProperty(cls, name, GetterFunction<T>(get),
                      py::cpp_function([set](T& self, const std::string& text) {
                        (self.*set)(text);
                        return text;
                      }),
                      docs.Lookup(name));
}

// A read-write property whose getter is declared to give a generic Python
// object: the value, or None while the setting is unset.
template <class T, class Value, class C, class Setter>
void ObjectSetting(py::class_<T>& cls, const char* name, const std::optional<Value>& (C::*get)() const,
                   Setter set, DocTable& docs) {
  Property(
      cls, name, [get](const T& self) -> py::object { return py::cast((self.*get)()); }, set,
      docs.Lookup(name));
}

// `__init__(token, url, proxy)`; an empty argument keeps the default.
template <class Client>
void BindConnectionConstructor(py::class_<Client>& cls) {
  cls.def(py::init([](const std::string& token, const std::string& url, const std::string& proxy) {
            Client c;
            if (!token.empty()) c.set_token(token);
            if (!url.empty()) c.set_url(url);
            if (!proxy.empty()) c.set_proxy(proxy);
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = "");
}

inline constexpr std::array kConnectionSettings{"url", "token", "proxy", "write_request_data",
                                                "write_response_data"};

// The connection settings named in `order` (among kConnectionSettings, each
// one the client has), in that order. The setters of those also named in
// `echoed` give back the text they were given (EchoingSetting).
template <class Client, std::size_t N>
void BindConnectionSettings(py::class_<Client>& cls, const std::array<const char*, N>& order,
                            DocTable& docs, std::initializer_list<std::string_view> echoed = {}) {
  const auto bind = [&](const char* name, auto get, auto set) {
    if (std::find(echoed.begin(), echoed.end(), std::string_view(name)) != echoed.end()) {
      EchoingSetting(cls, name, get, set, docs);
    } else {
      Setting(cls, name, get, set, docs);
    }
  };
  for (const std::string_view name : order) {
    if constexpr (requires { &Client::url; }) {
      if (name == "url") bind("url", &Client::url, &Client::set_url);
    }
    if constexpr (requires { &Client::token; }) {
      if (name == "token") bind("token", &Client::token, &Client::set_token);
    }
    if constexpr (requires { &Client::proxy; }) {
      if (name == "proxy") bind("proxy", &Client::proxy, &Client::set_proxy);
    }
    if constexpr (requires { &Client::write_request_data; }) {
      if (name == "write_request_data") {
        bind("write_request_data", &Client::write_request_data, &Client::set_write_request_data);
      }
      if (name == "write_response_data") {
        bind("write_response_data", &Client::write_response_data,
             &Client::set_write_response_data);
      }
    }
  }
}

// A client's solve waits for its machine without the interpreter lock and
// runs Python's signal handlers meanwhile, so other Python code may change
// the client and the problem while the request is on its way: the solve
// works on a copy of the client, a copy of a polynomial (a shared term
// table) and a matrix kept in use (in_use.hpp).
// What the copy built for the next solve goes back to the client
// (client::TakeCaches). (`rest`, constraint terms, are the caller's own.)
template <class Client, class K, class C, class... Rest>
auto SolveOnCopy(const Client& c, const libsorn::Poly<K, C>& p, Rest&&... rest) {
  const Client run(c);
  const libsorn::Poly<K, C> walk(p);
  auto result = run.SolveImpl(walk, std::forward<Rest>(rest)...);
  client::TakeCaches(c, run);
  return result;
}
template <class Client, class K, class C, class Constant>
auto SolveOnCopy(const Client& c, const TriangularMatrix<K, C>& m, Constant constant) {
  const Client run(c);
  const InUse in_use = InUseOf(m);
  auto result = run.SolveImpl(m, constant);
  client::TakeCaches(c, run);
  return result;
}

// `version`, `num_bits` and the eight overloads of `solve`. With the
// generated signatures off, the docstring of `solve` is the table text alone
// (first overload only).
template <class Client>
void BindClientMethods(py::class_<Client>& cls, DocTable& docs) {
  using erased::BindCallable;
  const erased::Binding methods[] = {
      BindCallable<Client>([](const Client& c) { return c.GetVersion(); }),
      BindCallable<Client>([](const Client&) { return Client::kNumBits; }),
      BindCallable<Client>(
          [](const Client& c, const Poly<Binary, double>& p) { return SolveOnCopy(c, p); }),
      BindCallable<Client>(
          [](const Client& c, const Poly<Binary, std::int32_t>& p) { return SolveOnCopy(c, p); }),
      BindCallable<Client>(
          [](const Client& c, const Poly<Ising, double>& p) { return SolveOnCopy(c, p); }),
      BindCallable<Client>(
          [](const Client& c, const Poly<Ising, std::int32_t>& p) { return SolveOnCopy(c, p); }),
      BindCallable<Client>([](const Client& c, const QuboMatrix<double>& m, double constant) {
        return SolveOnCopy(c, m, constant);
      }),
      BindCallable<Client>(
          [](const Client& c, const QuboMatrix<std::int32_t>& m, std::int32_t constant) {
            return SolveOnCopy(c, m, constant);
          }),
      BindCallable<Client>([](const Client& c, const IsingMatrix<double>& m, double constant) {
        return SolveOnCopy(c, m, constant);
      }),
      BindCallable<Client>(
          [](const Client& c, const IsingMatrix<std::int32_t>& m, std::int32_t constant) {
            return SolveOnCopy(c, m, constant);
          }),
  };
  erased::AddClientMethods(cls, methods, docs);
}

// A new list of views of `items`, elements of the record behind `self`; each
// keeps `self` alive.
template <class T>
py::list ViewList(py::handle self, std::vector<T>& items) {
  py::list list;
  for (T& item : items) {
    list.append(py::cast(&item, py::return_value_policy::reference_internal, self));
  }
  return list;
}

// `timing`, `solutions`, `annealing_time_ms` and the sequence protocol.
template <class Client>
void BindClientResultMethods(py::class_<client::ClientResult<Client>>& cls, DocTable& docs) {
  using Result = client::ClientResult<Client>;
  ReadOnlyProperty(
      cls, "timing", [](Result& r) -> client::Timing<Client>& { return r.timing; },
      docs.Lookup("timing"));
  using Solution = typename decltype(Result::solutions)::value_type;
  // Typed by the result and the solution class, so that the signature names
  // both; the list's items keep the result's own Python object alive.
  ReadOnlyProperty(
      cls, "solutions",
      [](Result& r) -> py::typing::List<Solution> {
        const py::handle self =
            py::detail::get_object_handle(&r, py::detail::get_type_info(typeid(Result)));
        return py::typing::List<Solution>(ViewList(self, r.solutions));
      },
      docs.Lookup("solutions"));
  erased::Binding iterate = erased::BindCallable<Result>(
      [](Result& r) { return py::make_iterator(r.solutions.begin(), r.solutions.end()); });
  iterate.dispatch = &erased::DispatchKeepingSelf<decltype(py::make_iterator(
      std::declval<Result&>().solutions.begin(), std::declval<Result&>().solutions.end()))>;
  const erased::Binding methods[] = {
      erased::BindCallable<Result>(
          [](const Result& r) { return static_cast<std::int64_t>(r.timing()); }),
      erased::BindCallable<Result>([](const Result& r, std::size_t index) {
        if (index >= r.solutions.size()) throw py::index_error();
        return r.solutions[index];
      }),
      erased::BindCallable<Result>([](const Result& r) { return r.solutions.size(); }),
      iterate,
      erased::BindCallable<Result>([](const Result& r,
                                      const py::slice& slice) -> py::typing::List<Solution> {
        py::ssize_t start = 0, stop = 0, step = 0, length = 0;
        if (!slice.compute(static_cast<py::ssize_t>(r.solutions.size()), &start, &stop, &step,
                           &length)) {
          throw py::error_already_set();
        }
        py::list list;
        for (py::ssize_t k = 0; k < length; ++k, start += step) {
          list.append(py::cast(r.solutions[static_cast<std::size_t>(start)]));
        }
        return py::typing::List<Solution>(std::move(list));
      }),
  };
  erased::AddResultSequence(cls, methods, docs);
}

}  // namespace libsorn::bind
