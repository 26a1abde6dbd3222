#pragma once
// Helpers shared by the model-file tests: temporary files and models.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/constraint.hpp"
#include "core/encoding.hpp"
#include "core/quadratic_model.hpp"

namespace libsorn::loader::testing {

inline std::string TempPath(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tessary_loader_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A random quadratic objective over n variables with full-precision
// coefficients, and `rows` labelled constraints of every condition kind.
inline BinaryQuadraticModel RandomModel(unsigned seed, Index n, int rows) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coef(-10.0, 10.0);
  std::uniform_int_distribution<Index> var(0, n - 1);
  BinaryPoly objective;
  for (Index i = 0; i < n; ++i) objective.AddTerm(Binary{i}, coef(rng));
  for (Index k = 0; k < 2 * n; ++k) objective.AddTerm(Binary{var(rng), var(rng)}, coef(rng));
  objective.AddTerm(Binary{}, coef(rng));
  BinaryQuadraticModel::Terms terms;
  for (int r = 0; r < rows; ++r) {
    BinaryPoly p;
    for (int k = 0; k < 3; ++k) p.AddTerm(Binary{var(rng)}, coef(rng));
    if (r % 2 == 1) p.AddTerm(Binary{var(rng), var(rng)}, coef(rng));
    const auto kind = static_cast<ConditionKind>(r % 5);
    // A bound inside the value range, so that every builder accepts it.
    const auto [lo, hi] = constraint::ValueRange(p);
    const double bound = (lo + hi) / 2 + coef(rng) / 100;
    terms.emplace_back(constraint::Penalty(p, Condition<double>(kind, bound),
                                           r % 3 == 0 ? "" : "row" + std::to_string(r)),
                       1.0);
  }
  return BinaryQuadraticModel(std::move(objective), std::move(terms), 0);
}

}  // namespace libsorn::loader::testing
