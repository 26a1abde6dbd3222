#pragma once
// The fourteen input forms of a client operation, declared as const members
// named `Name` returning `R`: the eight problem forms (binary and Ising
// polynomials, QUBO and Ising matrices with a constant, real and integer)
// and the six forms with constraint terms that the Solver hands to clients
// taking constraints as such (whose missing penalties they may compute into
// the terms).

#include <cstdint>
#include <vector>

#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

// The eight problem forms alone, for clients that take no constraint terms.
#define LIBSORN_CLIENT_PROBLEM_FORMS(R, Name)                                                   \
  R Name(const ::libsorn::Poly<::libsorn::Binary, double>& poly) const;                         \
  R Name(const ::libsorn::Poly<::libsorn::Binary, std::int32_t>& poly) const;                   \
  R Name(const ::libsorn::Poly<::libsorn::Ising, double>& poly) const;                          \
  R Name(const ::libsorn::Poly<::libsorn::Ising, std::int32_t>& poly) const;                    \
  R Name(const ::libsorn::QuboMatrix<double>& matrix, double constant) const;                   \
  R Name(const ::libsorn::QuboMatrix<std::int32_t>& matrix, std::int32_t constant) const;       \
  R Name(const ::libsorn::IsingMatrix<double>& matrix, double constant) const;                  \
  R Name(const ::libsorn::IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const;

// The three forms of a binary polynomial with constraint terms.
#define LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(R, Name)                                           \
  R Name(const ::libsorn::Poly<::libsorn::Binary, double>& poly,                                \
         std::vector<::libsorn::ConstraintTerm<::libsorn::Binary, double, double>>& terms)     \
      const;                                                                                    \
  R Name(const ::libsorn::Poly<::libsorn::Binary, std::int32_t>& poly,                          \
         std::vector<::libsorn::ConstraintTerm<::libsorn::Binary, std::int32_t, std::int32_t>>& \
             terms) const;                                                                      \
  R Name(const ::libsorn::Poly<::libsorn::Binary, double>& poly,                                \
         std::vector<::libsorn::ConstraintTerm<::libsorn::Binary, std::int32_t, double>>&       \
             terms) const;

// The three forms of a QUBO matrix and its constant with constraint terms.
#define LIBSORN_CLIENT_MATRIX_CONSTRAINT_FORMS(R, Name)                                         \
  R Name(const ::libsorn::QuboMatrix<double>& matrix, double constant,                          \
         std::vector<::libsorn::ConstraintTerm<::libsorn::Binary, double, double>>& terms)     \
      const;                                                                                    \
  R Name(const ::libsorn::QuboMatrix<std::int32_t>& matrix, std::int32_t constant,              \
         std::vector<::libsorn::ConstraintTerm<::libsorn::Binary, std::int32_t, std::int32_t>>& \
             terms) const;                                                                      \
  R Name(const ::libsorn::QuboMatrix<double>& matrix, double constant,                          \
         std::vector<::libsorn::ConstraintTerm<::libsorn::Binary, std::int32_t, double>>&       \
             terms) const;

#define LIBSORN_CLIENT_INPUT_FORMS(R, Name)                                                     \
  LIBSORN_CLIENT_PROBLEM_FORMS(R, Name)                                                         \
  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(R, Name)                                                 \
  LIBSORN_CLIENT_MATRIX_CONSTRAINT_FORMS(R, Name)
