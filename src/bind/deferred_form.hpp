#pragma once
// A model's stored matrix read while another call in progress has the model
// and the matrix is still to be built or enlarged: ModelForms builds it on a
// copy of the model, and the read hands it out as a matrix object that is not
// yet the model's.
//
// Nothing can change the model while a call holds it, so what the copy built
// is what the model would build itself. When the last call holding the model
// ends, the matrix becomes the model's stored matrix (with the constant the
// build gave) and the object handed out a view of it, kept alive by the
// model as a view read outside a call is; unless the model stored a matrix
// of its own meanwhile (the call that held it built or enlarged it). Then
// the object stays a matrix of its own, and every write through it is
// refused with kUnkeptMatrixMessage, since it would never reach the model.
// Until the decision a write through it is refused as a write to the model
// is; reads work throughout. A second read before the decision hands out the
// same object.
//
// The object's own matrix stays as it is for as long as the object lives: a
// call on it that began before the decision (the conversion of a later
// argument may run the code that ends the last call holding the model) reads
// it to the end, and a write of such a call is refused.

#include <cstddef>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

#include "bind/in_use.hpp"

namespace libsorn::bind {

namespace py = pybind11;

inline constexpr const char* kUnkeptMatrixMessage =
    "cannot change the matrix: it was read while another call had the quadratic model, "
    "which has since stored a matrix of its own";

// What a model has stored of its matrix: whether one, its size and cells.
struct StoredMatrixState {
  bool present = false;
  std::size_t size = 0;
  const void* cells = nullptr;
  friend bool operator==(const StoredMatrixState&, const StoredMatrixState&) = default;
};

template <class Model>
StoredMatrixState StoredStateOf(const Model& m) noexcept {
  if (!m.matrix) return {};
  return {true, m.matrix->size(), m.matrix->cells().data()};
}

// A matrix handed out before the decision, or after it, for as long as its
// object lives (its object owns it through a capsule it keeps alive).
class DeferredForm {
 public:
  DeferredForm(const void* model, std::size_t model_bytes, StoredMatrixState stored) noexcept
      : model_(model), model_bytes_(model_bytes), stored_(stored) {}
  DeferredForm(const DeferredForm&) = delete;
  DeferredForm& operator=(const DeferredForm&) = delete;
  virtual ~DeferredForm();

  // The matrix the object was made on.
  virtual const void* Form() const noexcept = 0;
  virtual std::size_t FormBytes() const noexcept = 0;
  virtual std::size_t FormSize() const noexcept = 0;
  // The model's stored state now.
  virtual StoredMatrixState StoredNow() const noexcept = 0;
  // Stores a copy of the form and its constant in the model; the stored
  // matrix. Throws only when memory runs out, the model unchanged then.
  virtual void* Keep() = 0;

  const void* model() const noexcept { return model_; }
  std::size_t model_bytes() const noexcept { return model_bytes_; }
  // Whether the model stored no matrix of its own since the read.
  bool Unchanged() const noexcept { return StoredNow() == stored_; }

 private:
  friend struct DeferredForms;
  const void* model_;
  std::size_t model_bytes_;
  StoredMatrixState stored_;
  bool pending_ = false;
  PyObject* object_ = nullptr;        // the matrix object (borrowed: it owns this)
  PyObject* model_object_ = nullptr;  // the model, kept alive until the decision
  const py::detail::type_info* type_ = nullptr;
  InUse refusal_;                     // the standing mark over the form
};

template <class Model>
class DeferredMatrix final : public DeferredForm {
 public:
  using Matrix = typename Model::Matrix;
  using Constant = decltype(Model::constant);
  DeferredMatrix(Model& model, StoredMatrixState stored, Matrix form, Constant constant)
      : DeferredForm(&model, sizeof model, stored), target_(model), form_(std::move(form)), constant_(constant) {}

  const void* Form() const noexcept override { return &form_; }
  std::size_t FormBytes() const noexcept override { return sizeof form_; }
  std::size_t FormSize() const noexcept override { return form_.size(); }
  StoredMatrixState StoredNow() const noexcept override { return StoredStateOf(target_); }
  void* Keep() override {
    target_.matrix = form_;
    target_.constant = constant_;
    return &*target_.matrix;
  }
  Constant constant() const noexcept { return constant_; }
  const Matrix* matrix() const noexcept { return &form_; }

 private:
  Model& target_;
  Matrix form_;
  Constant constant_;
};

// The number of forms before their decision.
extern std::size_t g_pending_forms;

// The object of the pending form of `model` whose read found it in `stored`
// and built it `size` x `size`, with the form; (null, null) where there is
// none.
std::pair<py::object, const DeferredForm*> PendingForm(const void* model, StoredMatrixState stored,
                                                       std::size_t size);

// Hands out `form` as `object` (of the matrix class `type`, referring to the
// form and owning nothing), for the model whose Python object is `model`,
// and settles it at once where no call has the model any more.
py::object HandOut(std::unique_ptr<DeferredForm> form, py::object object, const std::type_info& type,
                   const py::object& model);

// (matrix, constant) of a read of `model`'s stored matrix inside another call
// that a read before has handed out already; nothing where none did.
template <class Model>
std::optional<py::tuple> PendingMatrix(Model& model, StoredMatrixState stored) {
  if (g_pending_forms == 0) return std::nullopt;
  auto [object, form] = PendingForm(&model, stored, model.NumLogicalVariables());
  if (form == nullptr) return std::nullopt;
  return py::make_tuple(std::move(object), static_cast<const DeferredMatrix<Model>*>(form)->constant());
}

// (matrix, constant) of a read of `model`'s stored matrix inside another
// call: what the copy built, handed out. `self` is the model's object,
// `stored` its state before the copy was made.
template <class Model>
[[gnu::noinline]] py::tuple HandOutMatrix(const py::object& self, Model& model, StoredMatrixState stored,
                                          typename Model::Matrix matrix, decltype(Model::constant) constant) {
  auto form = std::make_unique<DeferredMatrix<Model>>(model, stored, std::move(matrix), constant);
  // Cast from a pointer to const, a cast of its own: the read outside a
  // call keeps its cast inlined.
  py::object object = py::cast(form->matrix(), py::return_value_policy::reference);
  return py::make_tuple(HandOut(std::move(form), std::move(object), typeid(typename Model::Matrix), self),
                        constant);
}

}  // namespace libsorn::bind
