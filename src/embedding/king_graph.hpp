#pragma once
// The Hitachi machine's King graph: 512 x 512 vertices, vertex = row x 512 +
// column, each coupled to its eight surrounding vertices.

#include <cstdint>

#include "embedding/embedded_model.hpp"

namespace libsorn::minor_embedding {

inline constexpr std::uint32_t kKingSide = 512;
inline constexpr std::uint32_t kKingVertices = kKingSide * kKingSide;
// The largest model the direct layout takes.
inline constexpr std::uint64_t kKingDirectLimit = kKingSide;

// The clique layout of n <= 512 logical variables in the top-left n x n
// square: chain i starts at (0, i), (1, i) and then moves one column per
// row like a layer of an odd-even transposition network, so that every two
// chains sit side by side in exactly one row; that pair of vertices is their
// one coupler. Chain i's linear coefficient goes to its top vertex (0, i).
Embedding MakeKingGraphEmbedding(std::uint64_t n);

}  // namespace libsorn::minor_embedding
