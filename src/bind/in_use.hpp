#pragma once
// Stores that a call in progress works on while Python code may run.
//
// Inside a call, Python code runs at more places than the call's start: a
// signal handler at a Ctrl-C poll of a long native loop, an operand's
// __float__ or __iter__, a callable argument, a __del__ that the garbage
// collector runs while the call creates Python objects; and while that code
// runs (or a native wait has let go of the interpreter lock), other threads
// run too. Such code may try to change the very array, matrix, constraint
// list or model that the call is reading or building. Polynomials need
// nothing of this: a call reads them through copies, which share the terms
// until one side writes (core/interrupt.hpp). The other stores are marked
// here while a call depends on them, and every writer of such a store asks
// first: a write to a store that another call in progress has marked is
// refused with RuntimeError, so the running call finishes on the values it
// started with.
//
// A mark is an address range (an array's element block, a matrix or model
// object): element references into a block, views and the array itself are
// all refused alike. Marks live in one list for the process, read and
// changed only under the interpreter lock. A writer's own marks (it may read
// what it writes) do not count: those its thread made since `own_since`.
// A standing mark is made by no call: it refuses every writer, with a
// sentence of its own where it has one, until it is destroyed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace libsorn::bind {

// The stores, as a refusal names them.
inline constexpr const char* kArrayStore = "array";
inline constexpr const char* kMatrixStore = "matrix";
inline constexpr const char* kModelStore = "quadratic model";

// Before any mark: every mark counts as another call's.
inline constexpr std::uint64_t kNoOwnMarks = ~std::uint64_t{0};

class InUse {
 public:
  InUse() noexcept = default;
  // Marks bytes [first, first + bytes) as in use until destroyed.
  InUse(const void* first, std::size_t bytes);
  // A standing mark; `refusal` is the sentence of its refusals (InUseMessage
  // where null).
  static InUse Standing(const void* first, std::size_t bytes, const char* refusal = nullptr);
  InUse(InUse&& other) noexcept : serial_(other.serial_) { other.serial_ = 0; }
  InUse& operator=(InUse&& other) noexcept;
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;
  ~InUse() { Release(); }

 private:
  void Release() noexcept;
  std::uint64_t serial_ = 0;
};

// The serial the next mark will get: marks this thread makes from now on
// are the caller's own (RefuseWhileInUse).
std::uint64_t NextMarkSerial() noexcept;

// The sentence of the refusal: "cannot change the <what> while a call that
// reads it is in progress".
std::string InUseMessage(const char* what);

// Whether [first, first + bytes) overlaps a mark of another call: one made
// by another thread, or by this one before `own_since`.
bool MarkedByOthers(const void* first, std::size_t bytes, std::uint64_t own_since = kNoOwnMarks) noexcept;

// Throws std::runtime_error(InUseMessage(what), or the sentence of a
// standing mark) when [first, first + bytes) is MarkedByOthers.
void RefuseWhileInUse(const void* first, std::size_t bytes, const char* what,
                      std::uint64_t own_since = kNoOwnMarks);

// Runs `hook` after every release of a mark while it is set (null: none),
// for what waits until an object is free of calls.
void SetReleaseHook(void (*hook)() noexcept) noexcept;

// Whether another call in progress has the whole of `object` or part of it.
template <class T>
bool MarkedByOthers(const T& object) noexcept {
  return MarkedByOthers(&object, sizeof object);
}

// `object`, about to be changed in place: refused as RefuseWhileInUse
// refuses its bytes.
template <class T>
T& Written(T& object, const char* what) {
  RefuseWhileInUse(&object, sizeof object, what);
  return object;
}

// The whole of `object` (a matrix, a model) in use by this call.
template <class T>
InUse InUseOf(const T& object) {
  return InUse(&object, sizeof object);
}

// `object` in use by a call that also changes it: refused first, as Written
// refuses, while another call in progress has it.
template <class T>
InUse ChangingOf(T& object, const char* what) {
  Written(object, what);
  return InUseOf(std::as_const(object));
}

// The quadratic model a read works on. Building a part formed on first use
// (a polynomial form, the stored matrix) is no change of the model's value,
// but it writes into the model: while another call in progress has the
// model, that call may be building the very same part, or reading what the
// build replaces (a matrix it enlarges), or adding constraints halfway. The
// read then works on a copy of the model (the model as it stands between
// calls) and keeps nothing it builds (a stored matrix it hands out may
// become the model's later: deferred_form.hpp); otherwise it works on the
// model, kept in use meanwhile. A read is never refused.
template <class Model>
class ModelForms {
 public:
  // `builds`: whether the read may build a part of the model.
  ModelForms(Model& m, bool builds) : model_(&m) {
    if ((builds || m.AddInProgress()) && MarkedByOthers(std::as_const(m))) {
      copy_.emplace(std::as_const(m));
      model_ = &*copy_;
    } else {
      in_use_ = InUseOf(std::as_const(m));
    }
  }
  Model& operator*() const noexcept { return *model_; }
  Model* operator->() const noexcept { return model_; }
  // Whether what is built stays in the model.
  bool Kept() const noexcept { return !copy_; }

 private:
  std::optional<Model> copy_;
  Model* model_;
  InUse in_use_;
};

}  // namespace libsorn::bind
