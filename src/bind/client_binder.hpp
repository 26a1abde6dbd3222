#pragma once
// The parts of the Python surface that every client shares, written once as
// templates over the client type: the solve overloads, `version` and
// `num_bits`, the result sequence, settings properties, ClientSolution, and
// the interpreter hooks that make service waits interruptible.
//
// A client's binding unit (bind/client_<name>.cpp) registers its own classes
// and settings and calls these for everything shared.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/format.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

// A read-write property over an accessor pair of the native object.
template <class T, class Getter, class Setter>
void Setting(py::class_<T>& cls, const char* name, Getter get, Setter set, DocTable& docs) {
  cls.def_property(name, get, set, docs.Lookup(name));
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
// one the client has), in that order.
template <class Client, std::size_t N>
void BindConnectionSettings(py::class_<Client>& cls, const std::array<const char*, N>& order,
                            DocTable& docs) {
  for (const std::string_view name : order) {
    if constexpr (requires { &Client::url; }) {
      if (name == "url") Setting(cls, "url", &Client::url, &Client::set_url, docs);
    }
    if constexpr (requires { &Client::token; }) {
      if (name == "token") Setting(cls, "token", &Client::token, &Client::set_token, docs);
    }
    if constexpr (requires { &Client::proxy; }) {
      if (name == "proxy") Setting(cls, "proxy", &Client::proxy, &Client::set_proxy, docs);
    }
    if constexpr (requires { &Client::write_request_data; }) {
      if (name == "write_request_data") {
        Setting(cls, "write_request_data", &Client::write_request_data,
                &Client::set_write_request_data, docs);
      }
      if (name == "write_response_data") {
        Setting(cls, "write_response_data", &Client::write_response_data,
                &Client::set_write_response_data, docs);
      }
    }
  }
}

// `version`, `num_bits` and the eight overloads of `solve`. With the
// generated signatures off, the docstring of `solve` is the table text alone
// (first overload only).
template <class Client>
void BindClientMethods(py::class_<Client>& cls, DocTable& docs) {
  cls.def_property_readonly(
      "version", [](const Client& c) { return c.GetVersion(); }, docs.Lookup("version"));
  cls.def_property_readonly(
      "num_bits", [](const Client&) { return Client::kNumBits; }, docs.Lookup("num_bits"));
  py::options options;
  options.disable_function_signatures();
  cls.def(
      "solve", [](const Client& c, const Poly<Binary, double>& p) { return c.SolveImpl(p); },
      docs.Lookup("solve"));
  cls.def("solve",
          [](const Client& c, const Poly<Binary, std::int32_t>& p) { return c.SolveImpl(p); });
  cls.def("solve", [](const Client& c, const Poly<Ising, double>& p) { return c.SolveImpl(p); });
  cls.def("solve",
          [](const Client& c, const Poly<Ising, std::int32_t>& p) { return c.SolveImpl(p); });
  cls.def(
      "solve",
      [](const Client& c, const QuboMatrix<double>& m, double constant) {
        return c.SolveImpl(m, constant);
      },
      py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def(
      "solve",
      [](const Client& c, const QuboMatrix<std::int32_t>& m, std::int32_t constant) {
        return c.SolveImpl(m, constant);
      },
      py::arg("matrix"), py::arg("constant") = 0);
  cls.def(
      "solve",
      [](const Client& c, const IsingMatrix<double>& m, double constant) {
        return c.SolveImpl(m, constant);
      },
      py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def(
      "solve",
      [](const Client& c, const IsingMatrix<std::int32_t>& m, std::int32_t constant) {
        return c.SolveImpl(m, constant);
      },
      py::arg("matrix"), py::arg("constant") = 0);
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
  cls.def_property_readonly(
      "timing", [](Result& r) -> client::Timing<Client>& { return r.timing; }, docs.Lookup("timing"));
  cls.def_property_readonly(
      "solutions",
      [](py::object self) { return ViewList(self, self.cast<Result&>().solutions); },
      docs.Lookup("solutions"));
  cls.def_property_readonly(
      "annealing_time_ms", [](const Result& r) { return static_cast<std::int64_t>(r.timing()); },
      docs.Lookup("annealing_time_ms"));
  cls.def("__getitem__", [](const Result& r, std::size_t index) {
    if (index >= r.solutions.size()) throw py::index_error();
    return r.solutions[index];
  });
  cls.def("__len__", [](const Result& r) { return r.solutions.size(); });
  cls.def(
      "__iter__",
      [](Result& r) { return py::make_iterator(r.solutions.begin(), r.solutions.end()); },
      KeepSelfAlive());
  cls.def("__getitem__", [](const Result& r, const py::slice& slice) {
    py::ssize_t start = 0, stop = 0, step = 0, length = 0;
    if (!slice.compute(static_cast<py::ssize_t>(r.solutions.size()), &start, &stop, &step,
                       &length)) {
      throw py::error_already_set();
    }
    py::list list;
    for (py::ssize_t k = 0; k < length; ++k, start += step) {
      list.append(py::cast(r.solutions[static_cast<std::size_t>(start)]));
    }
    return list;
  });
}

}  // namespace libsorn::bind
