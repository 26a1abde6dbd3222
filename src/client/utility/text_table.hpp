#pragma once
// A fixed two-way table between the values of an enumeration and their
// texts. Look-ups are exact; a missing key raises std::out_of_range
// "bimap<>: invalid key".

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace libsorn::client::utility {

inline constexpr const char* kInvalidKeyMessage = "bimap<>: invalid key";

template <class E, std::size_t N>
class TextTable {
 public:
  using Row = std::pair<E, const char*>;
  constexpr TextTable(const Row (&rows)[N]) {
    for (std::size_t k = 0; k < N; ++k) rows_[k] = rows[k];
  }

  const char* Text(E value) const {
    for (const auto& [key, text] : rows_) {
      if (key == value) return text;
    }
    throw std::out_of_range(kInvalidKeyMessage);
  }
  E Value(std::string_view text) const {
    for (const auto& [key, row_text] : rows_) {
      if (text == row_text) return key;
    }
    throw std::out_of_range(kInvalidKeyMessage);
  }

 private:
  std::array<Row, N> rows_;
};

}  // namespace libsorn::client::utility
