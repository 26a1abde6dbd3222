#include "bind/deferred_form.hpp"

#include <algorithm>
#include <vector>

namespace libsorn::bind {

// The forms whose objects live, and the decision. Guarded by the interpreter
// lock, as the marks are.
struct DeferredForms {
  // Never destroyed: objects may outlive the module's static data at exit.
  static std::vector<DeferredForm*>& All() {
    static auto* all = new std::vector<DeferredForm*>;
    return *all;
  }
  static inline bool settling = false;

  static void CountPending(std::ptrdiff_t change) noexcept {
    g_pending_forms += change;
    SetReleaseHook(g_pending_forms > 0 ? &Decide : nullptr);
  }

  // Settles every pending form whose model no call has any more (a settled
  // one may end the last call on another, so the search starts again).
  static void Decide() noexcept {
    if (settling || g_pending_forms == 0) return;
    const py::error_scope keep;  // a Python error on its way stays as it is
    for (;;) {
      const auto& all = All();
      auto next = std::find_if(all.begin(), all.end(), [](const DeferredForm* f) {
        // An object on its way out (its own weak references' callbacks may
        // run this) is forgotten soon; it is no view to make any more.
        return f->pending_ && Py_REFCNT(f->object_) > 0 && !MarkedByOthers(f->model(), f->model_bytes());
      });
      if (next == all.end()) return;
      settling = true;
      PyObject* model = Settle(**next);
      settling = false;
      Py_XDECREF(model);  // may run any Python code, this search among it
    }
  }

  // Makes `f` the model's stored matrix and its object a view of it where
  // the model stored none of its own meanwhile, otherwise refuses writes
  // through it for good. The model's reference, to be dropped.
  static PyObject* Settle(DeferredForm& f) noexcept {
    f.pending_ = false;
    CountPending(-1);
    PyObject* model = std::exchange(f.model_object_, nullptr);
    if (f.Unchanged()) {
      try {
        // The view keeps the model alive, as one read outside a call does.
        py::detail::keep_alive_impl(f.object_, model);
        void* stored = f.Keep();
        auto* instance = reinterpret_cast<py::detail::instance*>(f.object_);
        auto v_h = instance->get_value_and_holder(f.type_);
        // Registered where it now points: a later read of the stored matrix
        // finds this object, and its end unregisters it from there.
        py::detail::register_instance(instance, stored, f.type_);
        py::detail::deregister_instance(instance, v_h.value_ptr(), f.type_);
        v_h.value_ptr() = stored;
        return model;
      } catch (...) {
        // Out of memory: no view, a matrix of its own (the model may have
        // stored the form already, which is then its own).
      }
    }
    try {
      f.refusal_ = InUse::Standing(f.Form(), f.FormBytes(), kUnkeptMatrixMessage);
    } catch (...) {
      // The standing mark of the pending form refuses writes still.
    }
    return model;
  }

  static std::pair<py::object, const DeferredForm*> Pending(const void* model, StoredMatrixState stored,
                                                            std::size_t size) {
    for (const DeferredForm* f : All()) {
      if (f->pending_ && f->model() == model && f->stored_ == stored && f->FormSize() == size &&
          Py_REFCNT(f->object_) > 0) {
        return {py::reinterpret_borrow<py::object>(f->object_), f};
      }
    }
    return {};
  }

  static py::object HandOut(std::unique_ptr<DeferredForm> form, py::object object, const std::type_info& type,
                           const py::object& model) {
    auto& all = All();
    all.reserve(all.size() + 1);
    const py::detail::type_info* tinfo = py::detail::get_type_info(type, true);
    // The form is owned by a capsule that the object keeps alive.
    DeferredForm* f = form.get();
    const py::capsule owner(f, &Forget);
    form.release();
    py::detail::keep_alive_impl(object, owner);
    f->type_ = tinfo;
    f->object_ = object.ptr();
    // Until the decision, a write through it is one to the model in use.
    f->refusal_ = InUse::Standing(f->Form(), f->FormBytes());
    f->model_object_ = model.inc_ref().ptr();
    all.push_back(f);
    f->pending_ = true;
    CountPending(1);
    Decide();
    return object;
  }

  // The end of a form's object (the capsule it keeps alive).
  static void Forget(void* p) noexcept {
    auto* f = static_cast<DeferredForm*>(p);
    auto& all = All();
    all.erase(std::remove(all.begin(), all.end(), f), all.end());
    if (f->pending_) CountPending(-1);
    PyObject* model = std::exchange(f->model_object_, nullptr);
    f->refusal_ = InUse();
    delete f;
    Py_XDECREF(model);
  }
};

std::size_t g_pending_forms = 0;

DeferredForm::~DeferredForm() = default;

std::pair<py::object, const DeferredForm*> PendingForm(const void* model, StoredMatrixState stored,
                                                       std::size_t size) {
  return DeferredForms::Pending(model, stored, size);
}

py::object HandOut(std::unique_ptr<DeferredForm> form, py::object object, const std::type_info& type,
                   const py::object& model) {
  return DeferredForms::HandOut(std::move(form), std::move(object), type, model);
}

}  // namespace libsorn::bind
