/*
 * Lays out a clique of n variables on the King graph by a fixed rule, with no search. Chains are
 * walked down row by row first, because the coupling pass then reads the owner of each vertex from
 * physical_to_logical.
 */
#include "embedding/king_graph.hpp"

#include <stdexcept>

namespace libsorn::minor_embedding {

namespace {

constexpr std::uint32_t Vertex(std::uint32_t row, std::uint32_t column) {
  return row * kKingSide + column;
}

}  // namespace

Embedding MakeKingGraphEmbedding(std::uint64_t n) {
  if (n > kKingDirectLimit) throw std::out_of_range("the direct layout takes at most 512 variables");
  Embedding e = Embedding::Empty(n, kKingVertices);
  const auto size = static_cast<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < size; ++i) {
    e.AddMember(i, Vertex(0, i));
    e.physical_links[Vertex(0, i)].second.push_back(i);
    // Only the top vertex takes the linear coefficient.
    e.chains[i].push_back(Vertex(1, i));
    e.physical_to_logical[Vertex(1, i)] = i;
    e.physical_links[Vertex(1, i)].first = i;
    e.chain_edges[i].emplace_back(Vertex(0, i), Vertex(1, i));
    std::uint32_t column = i;
    for (std::uint32_t row = 2; row < size; ++row) {
      const std::uint32_t previous = Vertex(row - 1, column);
      // An odd sum steps left and an even one right; a chain at the border stays in its column.
      // For n = 4, chain 1 visits columns 1, 1, 2, 3 and chain 2 visits 2, 2, 1, 0.
      if ((row - 1 + column) % 2 == 1) {
        if (column > 0) --column;
      } else if (column + 1 < size) {
        ++column;
      }
      const std::uint32_t next = Vertex(row, column);
      e.chains[i].push_back(next);
      e.physical_to_logical[next] = i;
      e.physical_links[next].first = i;
      e.chain_edges[i].emplace_back(previous, next);
    }
  }
  const auto couple_row = [&](std::uint32_t row, std::uint32_t first_column) {
    for (std::uint32_t c = first_column; c + 1 < size; c += 2) {
      const std::uint32_t p = Vertex(row, c), q = Vertex(row, c + 1);
      e.AddCoupler(e.physical_to_logical[p], p, e.physical_to_logical[q], q);
    }
  };
  // The starting column alternates with the row. For n = 4, rows 1 to 3 give 2 + 1 + 2 couplers
  // and the extra pass gives 1, the 6 pairs of a 4-clique.
  for (std::uint32_t row = 1; row < size; ++row) couple_row(row, (row + 1) % 2);
  if (size > 1) couple_row(size - 1, (size + 1) % 2);  // the last row also joins the other pairs
  return e;
}

}  // namespace libsorn::minor_embedding
