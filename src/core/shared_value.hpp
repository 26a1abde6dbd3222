#pragma once
// An optional value that is never changed in place, so that copies can share
// it: copying the holder (a model, say) or handing the same value to a second
// member costs a reference count instead of a copy of a large table.

#include <memory>
#include <optional>
#include <utility>

namespace libsorn {

template <class T>
class SharedOptional {
 public:
  SharedOptional() noexcept = default;
  SharedOptional(std::nullopt_t) noexcept {}  // NOLINT: as std::optional
  SharedOptional(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT

  SharedOptional& operator=(T value) {
    value_ = std::make_shared<const T>(std::move(value));
    return *this;
  }
  SharedOptional& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }

  explicit operator bool() const noexcept { return value_ != nullptr; }
  bool has_value() const noexcept { return value_ != nullptr; }
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_.get(); }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  void reset() noexcept { value_.reset(); }
  // True when both hold the very same value object.
  bool SharesWith(const SharedOptional& other) const noexcept {
    return value_ != nullptr && value_ == other.value_;
  }

 private:
  std::shared_ptr<const T> value_;
};

}  // namespace libsorn
