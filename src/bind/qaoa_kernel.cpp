// `tessary._qaoa.evolve`: the QAOA runner package hands its NumPy arrays
// over as buffers; the layers run without the interpreter lock.

#include "bind/qaoa_kernel.hpp"

#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/complex.h>

#include "bind/checked_cast.hpp"
#include "client/utility/interpreter_lock.hpp"
#include "core/qaoa_kernel.hpp"

namespace libsorn::bind {

namespace py = pybind11;

namespace {

// A one-dimensional, contiguous buffer of T.
template <class T>
py::buffer_info Request(const py::buffer& buffer, const char* name, bool writable) {
  // With `writable` set, the request itself fails for a read-only exporter, so the output array is
  // refused before anything is computed.
  py::buffer_info info = buffer.request(writable);
  // The stride counts only from two elements on, since a shorter buffer never steps. A float64
  // view taken with `[::2]` has stride 16 instead of 8 and is refused, as is a reversed one with
  // stride -8.
  if (info.ndim != 1 || !info.template item_type_is_equivalent_to<T>() ||
      (info.shape[0] > 1 && info.strides[0] != static_cast<py::ssize_t>(sizeof(T)))) {
    throw py::type_error(std::string(name) + " must be a contiguous one-dimensional array of " +
                         (sizeof(T) == sizeof(double) ? "float64" : "complex128"));
  }
  return info;
}

std::vector<double> Angles(const py::iterable& values) {
  std::vector<double> out;
  ForEachItem(values, [&out](py::handle value) {
    py::detail::make_caster<RealArg> angle;
    if (!angle.load(value, true)) throw std::invalid_argument("an angle must be a number, not " + ValueText(value));
    out.push_back(py::detail::cast_op<RealArg>(angle));
  });
  return out;
}

// Takes ints and other objects with `__index__`, such as NumPy integers. The upper bound is left
// to Evolve, because the number of qubits is known only once the buffers are open.
std::int64_t Qubit(py::handle h) {
  if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr())) {
    throw std::invalid_argument("a mixer rotation names a qubit that is not an integer: " + ValueText(h));
  }
  return CastInteger<std::int64_t>(h, "qubit");
}

double Evolve(const py::buffer& start, const py::buffer& state, const py::buffer& cost,
              const py::iterable& gammas, const py::iterable& betas,
              const py::iterable& rotations) {
  // The Python values first: reading them runs Python code, which must not
  // find the buffers already taken.
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  ForEachItem(rotations, [&pairs](py::handle item) {
    if (!py::isinstance<py::sequence>(item) || LengthOf(item) != 2) {
      throw std::invalid_argument("a mixer rotation is a pair of qubits");
    }
    // `a` is read in its own statement, which fixes the order of the two conversions; inside one
    // argument list it would be unspecified.
    const std::int64_t a = Qubit(ItemAt(item, 0));
    pairs.emplace_back(a, Qubit(ItemAt(item, 1)));
  });
  const std::vector<double> gamma_list = Angles(gammas), beta_list = Angles(betas);
  // These three objects hold the buffer views until Evolve returns, which keeps the raw pointers
  // below valid while the layers run.
  const py::buffer_info in = Request<qaoa::Amplitude>(start, "start", false);
  const py::buffer_info out = Request<qaoa::Amplitude>(state, "state", true);
  const py::buffer_info values = Request<double>(cost, "cost", false);
  const auto size = static_cast<std::uint64_t>(in.shape[0]);
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass
  // that test too, so it is refused separately.
  if (size == 0 || (size & (size - 1)) != 0 || out.shape[0] != in.shape[0] ||
      values.shape[0] != in.shape[0]) {
    throw std::invalid_argument(
        "start, state and cost must have the same length, a power of two");
  }
  // The length is 2**n, so its trailing zero bits give n: 8 entries make 3 qubits, and a single
  // entry makes 0, for which any rotation is refused below.
  const auto n = static_cast<unsigned>(std::countr_zero(size));
  std::vector<qaoa::Rotation> mixer;
  for (const auto& [a, b] : pairs) {
    const auto qubits = static_cast<std::int64_t>(n);
    // Compared while still signed: cast first, -1 would turn into a huge unsigned index.
    if (a < 0 || b < 0 || a >= qubits || b >= qubits) {
      throw std::invalid_argument("a mixer rotation names a qubit outside the state: (" + std::to_string(a) + ", " +
                                  std::to_string(b) + ") on " + std::to_string(n) + " qubits");
    }
    mixer.push_back({static_cast<unsigned>(a), static_cast<unsigned>(b)});
  }
  const auto* from = static_cast<const qaoa::Amplitude*>(in.ptr);
  auto* into = static_cast<qaoa::Amplitude*>(out.ptr);
  double expectation = 0.0;
  // The lambda uses only raw pointers and C++ vectors, as no Python object may be touched here.
  // The views are released later, when Evolve returns.
  WithoutInterpreterLock([&] {
    expectation = qaoa::Evolve(n, from, into, static_cast<const double*>(values.ptr), gamma_list,
                               beta_list, mixer);
  });
  return expectation;
}

}  // namespace

// No call guard drops the lock for `evolve`, because Evolve must hold it while it converts its
// arguments.
void BindQaoaKernel(py::module_& module) {
  py::module_ m = module.def_submodule("_qaoa", "The QAOA runner package's state-vector kernel.");
  m.def("evolve", &Evolve, py::arg("start"), py::arg("state"), py::arg("cost"), py::arg("gammas"),
        py::arg("betas"), py::arg("rotations"),
        "Runs the QAOA layers on ``start`` into ``state`` (complex128, 2**n entries) and returns "
        "the expectation of ``cost`` in the final state. Layer l multiplies by "
        "exp(-1j * gammas[l] * cost) and then applies the rotations exp(-1j * betas[l] * G) in "
        "order: a pair (q, q) is X on qubit q, a pair (a, b) the XY exchange of qubits a and b.");
}

}  // namespace libsorn::bind
