/*
 * Searches by simulated annealing for a layout in which as many logical edges as possible have
 * touching chains on the King graph. The constructor cuts 512 vertical paths into one chain per
 * variable and assigns busy variables to well connected chains. Run() then swaps the variables of
 * two chains or shifts an end vertex from one chain to the next on its path, while contact counts,
 * owners and the realised total are updated move by move. The best layout seen is kept beside the
 * current one and put back at the end. Couplers are read from a table built on demand after the
 * search.
 */
#include "embedding/king_search.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "embedding/rng.hpp"

namespace libsorn::minor_embedding {

namespace {

constexpr std::uint32_t kSide = kKingSide;
// A trial costs from tens of nanoseconds (sparse graphs) to tens of
// microseconds (a clique: a swap weighs the edges of hundreds of
// neighbours); Ctrl-C and the time limit are looked at often enough for the
// dear end, the temperature table rebuilt rarely enough for the cheap one.
constexpr std::uint64_t kCheckEvery = 1u << 8;  // trials between clock and interrupt checks
// Must stay a multiple of kCheckEvery, because Run() tests it inside the kCheckEvery branch.
constexpr std::uint64_t kCoolEvery = 1u << 16;  // trials between temperature updates
constexpr int kRedraws = 256;  // redraws of a proposal before the trial is skipped

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A row has 512 = 2^9 vertices, so the shift gives the row and the mask the column. Neighbours off
// the board are dropped: a corner keeps 3, a border vertex 5. The order is not ascending; vertex 0
// yields 512, 1, 513.
KingNeighbours::KingNeighbours(std::uint32_t v) {
  const std::int32_t row = static_cast<std::int32_t>(v >> 9), column = static_cast<std::int32_t>(v & 511);
  static constexpr std::array<std::array<int, 2>, 8> kSteps{
      {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {1, -1}, {1, 0}, {0, 1}, {1, 1}}};
  for (const auto& [dr, dc] : kSteps) {
    const int r = row + dr, c = column + dc;
    if (r < 0 || c < 0 || r >= static_cast<int>(kSide) || c >= static_cast<int>(kSide)) continue;
    vertex[count++] = static_cast<std::uint32_t>(r) * kSide + static_cast<std::uint32_t>(c);
  }
}

// Numbers the neighbours of u from 0 to 7 and returns 8 when v is u itself or not adjacent. The
// centre would be code 4, so higher codes move down by one: the vertex to the right has code 2 * 3
// + 1 = 7 and returns 6.
std::uint32_t KingDirection(std::uint32_t u, std::uint32_t v) {
  const int dr = static_cast<int>(v >> 9) - static_cast<int>(u >> 9);
  const int dc = static_cast<int>(v & 511) - static_cast<int>(u & 511);
  if (dr < -1 || dr > 1 || dc < -1 || dc > 1 || (dr == 0 && dc == 0)) return 8;
  const int code = (dc + 1) * 3 + (dr + 1);  // column-major over the 3 x 3 block
  return static_cast<std::uint32_t>(code > 4 ? code - 1 : code);
}

// Leaving an odd row, columns swap in pairs (0, 1), (2, 3) and so on; leaving an even row, in
// pairs (1, 2), (3, 4), with columns 0 and 511 staying. Each step is a permutation of the columns,
// so paths from different starts share no vertex. From (0, 255) the path goes to (1, 256) and (2,
// 257). The last row has no successor and gives kNoLogical.
std::uint32_t NextRowVertex(std::uint32_t v) {
  const std::uint32_t row = v >> 9, column = v & 511;
  if (row + 1 >= kSide) return kNoLogical;
  std::uint32_t next = column;
  if (row % 2 == 0) {
    if (column != 0 && column != kSide - 1) next = column % 2 == 1 ? column + 1 : column - 1;
  } else {
    next = column % 2 == 0 ? column + 1 : column - 1;
  }
  return (row + 1) * kSide + next;
}

// Self-loops and keys already stored are dropped before the neighbour lists grow, so that degrees
// and gains do not count an edge twice.
void LogicalGraph::AddEdge(std::uint32_t u, std::uint32_t w) {
  if (u == w || !edges_.insert(Key(u, w)).second) return;
  neighbours_[u].push_back(w);
  neighbours_[w].push_back(u);
}

bool LogicalGraph::HasEdge(std::uint32_t u, std::uint32_t w) const {
  return u != w && edges_.contains(Key(u, w));
}

// ---- construction ------------------------------------------------------------------

KingEmbeddingSearch::KingEmbeddingSearch(LogicalGraph logical)
    : owner_(kKingVertices, -1), path_neighbours_(kKingVertices), logical_(std::move(logical)) {
  // Up to 512 variables fit the direct clique layout; above 262144 there are fewer vertices than
  // chains.
  const std::size_t n = logical_.size();
  if (n <= kKingDirectLimit || n > kKingVertices) {
    throw std::out_of_range("the King-graph search takes 513 to 262144 variables");
  }
  // Paths from row 0, outward from the middle: 255, 256, 254, 257, ...
  const std::uint32_t c = static_cast<std::uint32_t>((n + kSide - 1) / kSide);
  // Each path is cut into c segments of d vertices, and the e left over lengthen the segments
  // after lo by one. For n = 1300, c = 3, d = 170, e = 2 and lo = 0, giving lengths 170, 171, 171,
  // which sum to 512.
  const std::uint32_t d = kSide / c, e = kSide % c, lo = (c - e) / 2;
  // Paths that keep all c segments as chains; from this index on, two segments are joined and the
  // path gives c - 1. For n = 1300, 276 * 3 + 236 * 2 = 1300. Zero means that n divides evenly and
  // no path is joined.
  const std::uint32_t full = static_cast<std::uint32_t>(n % kSide);
  for (std::uint32_t j = 0; j < kSide; ++j) {
    const std::uint32_t start = j % 2 == 0 ? 255 - j / 2 : 256 + j / 2;
    std::vector<std::uint32_t> path{start};
    for (std::uint32_t r = 1; r < kSide; ++r) path.push_back(NextRowVertex(path.back()));
    for (std::uint32_t r = 0; r + 1 < kSide; ++r) {
      path_neighbours_[path[r]].push_back(path[r + 1]);
      path_neighbours_[path[r + 1]].push_back(path[r]);
    }
    const bool joined = full != 0 && j >= full;
    const std::uint32_t middle = (c - 1) / 2;
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; k < c; ++k) {
      const std::uint32_t length = (lo < k && k <= lo + e) ? d + 1 : d;
      if (joined && k == middle + 1) {
        // The middle segment and the next one form one chain; the boundary
        // counts twice along the path.
        path_neighbours_[path[at - 1]].push_back(path[at]);
        path_neighbours_[path[at]].push_back(path[at - 1]);
        chains_.back().insert(chains_.back().end(), path.begin() + at, path.begin() + at + length);
      } else {
        chains_.emplace_back(path.begin() + at, path.begin() + at + length);
      }
      at += length;
    }
  }
  // Chains numbered by their top vertex, the smallest index of each.
  std::sort(chains_.begin(), chains_.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  for (std::uint32_t k = 0; k < chains_.size(); ++k) {
    for (const std::uint32_t v : chains_[k]) owner_[v] = k;
    // With 262144 variables each chain is one vertex and no shift is possible. Otherwise some
    // chain has at least two vertices, and this stays true because shifts keep the total.
    any_long_chain_ = any_long_chain_ || chains_[k].size() > 1;
  }
  RecountContacts();
  // Busiest variables on the best connected chains.
  std::vector<std::uint32_t> by_degree(n), chain_by_degree(n);
  for (std::uint32_t i = 0; i < n; ++i) by_degree[i] = chain_by_degree[i] = i;
  // Stable sorts leave ties in index order, so the starting layout depends on the graph alone.
  std::stable_sort(by_degree.begin(), by_degree.end(), [&](std::uint32_t a, std::uint32_t b) {
    return logical_.Neighbours(a).size() > logical_.Neighbours(b).size();
  });
  std::stable_sort(chain_by_degree.begin(), chain_by_degree.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return contacts_[a].size() > contacts_[b].size();
                   });
  chain_of_logical_.resize(n);
  logical_of_chain_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The two arrays are inverse permutations; a change to one needs the matching change in the
    // other.
    chain_of_logical_[by_degree[i]] = chain_by_degree[i];
    logical_of_chain_[chain_by_degree[i]] = by_degree[i];
  }
  stamps_.assign(n, 0);
  realised_ = CountRealised();
}

// Rebuilds the contact lists and counts from owner_ alone, so owner_ and the number of chains must
// be final before the call.
void KingEmbeddingSearch::RecountContacts() {
  // Every King edge between two chains counted once.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> touching;
  for (std::uint32_t v = 0; v < kKingVertices; ++v) {
    if (owner_[v] < 0) continue;
    for (const std::uint32_t u : KingNeighbours(v)) {
      if (u <= v || owner_[u] < 0 || owner_[u] == owner_[v]) continue;
      const auto a = static_cast<std::uint32_t>(owner_[v]), b = static_cast<std::uint32_t>(owner_[u]);
      touching.emplace_back(std::min(a, b), std::max(a, b));
    }
  }
  std::sort(touching.begin(), touching.end());
  contacts_.assign(chains_.size(), {});
  contact_count_.clear();
  contact_count_.reserve(touching.size());
  // Equal pairs are adjacent after the sort, and the length of a run is its count: (3, 7), (3, 7),
  // (3, 9) gives 2 contacts for chains 3 and 7, and 1 for 3 and 9.
  for (std::size_t i = 0; i < touching.size();) {
    std::size_t j = i;
    while (j < touching.size() && touching[j] == touching[i]) ++j;
    const auto [a, b] = touching[i];
    contacts_[a].push_back(b);
    contacts_[b].push_back(a);
    contact_count_.emplace(PairKey(a, b), static_cast<std::uint32_t>(j - i));
    i = j;
  }
}

std::size_t KingEmbeddingSearch::CountRealised() const {
  std::size_t realised = 0;
  for (std::uint32_t u = 0; u < logical_.size(); ++u) {
    for (const std::uint32_t w : logical_.Neighbours(u)) {
      // Neighbour lists hold an edge from both ends; u < w counts it once.
      if (u < w && Contacts(static_cast<std::uint32_t>(chain_of_logical_[u]),
                            static_cast<std::uint32_t>(chain_of_logical_[w])) != 0) {
        ++realised;
      }
    }
  }
  return realised;
}

// ---- contacts ----------------------------------------------------------------------

std::uint32_t KingEmbeddingSearch::Contacts(std::uint32_t a, std::uint32_t b) const {
  const auto it = contact_count_.find(PairKey(a, b));
  return it == contact_count_.end() ? 0 : it->second;
}

// The lists change just when a count leaves zero, so a chain appears once in another's list
// however many King edges join them.
void KingEmbeddingSearch::RaiseContact(std::uint32_t a, std::uint32_t b) {
  if (contact_count_[PairKey(a, b)]++ != 0) return;
  contacts_[a].push_back(b);
  contacts_[b].push_back(a);
}

// The mirror of RaiseContact: when the last King edge between two chains goes, the entry and both
// list items go too. A pair without an entry is ignored.
void KingEmbeddingSearch::LowerContact(std::uint32_t a, std::uint32_t b) {
  const auto it = contact_count_.find(PairKey(a, b));
  if (it == contact_count_.end() || --it->second != 0) return;
  contact_count_.erase(it);
  for (const auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    auto& list = contacts_[from];
    list.erase(std::find(list.begin(), list.end(), to));
  }
}

std::uint32_t KingEmbeddingSearch::VertexContacts(std::uint32_t v, std::uint32_t chain) const {
  std::uint32_t count = 0;
  for (const std::uint32_t u : KingNeighbours(v)) count += owner_[u] == chain;
  return count;
}

// ---- the search ----------------------------------------------------------------------

std::uint32_t KingEmbeddingSearch::Draw(std::uint32_t k) {
  auto& rng = EmbeddingRng();
  const std::uint32_t threshold = static_cast<std::uint32_t>(-k) % k;
  for (;;) {
    const std::uint32_t r = rng();
    if (r >= threshold) return r % k;
  }
}

void KingEmbeddingSearch::Run(std::int64_t time_limit_ms, double start_temperature,
                              double end_temperature, const std::function<bool()>& interrupted) {
  // With each edge realised there is nothing to gain, and a coupler table already built stays
  // valid.
  if (realised_ == logical_.num_edges()) return;
  // Moves change which chains touch, so the next FindCoupler() must build the table again.
  couplers_built_ = false;
  couplers_.clear();
  const std::int64_t start = NowNs();
  const std::int64_t limit_ns = time_limit_ms > 0 ? time_limit_ms * 1000000 : 0;
  // The temperature falls linearly in time from start to end; a limit <= 0
  // runs one sweep at the start temperature.
  std::array<std::uint32_t, 256> accept{};
  // Fills accept[g] with 0.9 * exp(-g / T) scaled to 32 bits, so that a trial costs one comparison
  // with a raw draw instead of an exponential. At T = 1 a loss of 1 passes with probability of
  // about 0.33.
  const auto cool = [&](std::int64_t now) {
    double temperature = start_temperature;
    if (limit_ns > 0) {
      const double progress = std::min(1.0, static_cast<double>(now - start) / limit_ns);
      temperature += (end_temperature - start_temperature) * progress;
    }
    const double q = std::exp(-1.0 / temperature);
    double factor = 0.9;
    for (auto& entry : accept) {
      entry = static_cast<std::uint32_t>(factor * 4294967295.0);
      factor *= q;
    }
  };
  auto& rng = EmbeddingRng();
  const std::uint64_t n = logical_.size();
  const std::uint64_t sweep = n * n;
  // Must come before the first Record(): the log describes changes relative to the copy taken
  // here.
  BeginBest();
  for (std::uint64_t t = 0;; ++t) {
    if (t % kCheckEvery == 0) {
      if (interrupted && interrupted()) throw std::runtime_error("KeyboardInterrupt");
      const std::int64_t now = NowNs();
      if (limit_ns > 0 && now - start > limit_ns) break;
      if (t % kCoolEvery == 0) cool(now);
    }
    if (limit_ns == 0 && t == sweep) break;
    // About one trial in a hundred is a shift, the others are swaps. Trials that are skipped or
    // rejected still advance t, so they count towards the sweep.
    const bool shift = Draw(100) == 0;
    std::int32_t gain = 0;
    std::uint32_t x = 0, y = 0;
    if (shift ? !any_long_chain_ || !ProposeShift(gain, x, y) : !ProposeSwap(gain, x, y)) continue;
    // Gains and neutral moves share entry 0 and so pass nine times in ten; losses of 255 or more
    // share the last entry.
    const std::uint32_t index = gain >= 0 ? 0 : static_cast<std::uint32_t>(std::min(-gain, 255));
    if (accept[index] < rng()) continue;
    if (shift) {
      const auto to = static_cast<std::uint32_t>(owner_[y]), from = static_cast<std::uint32_t>(owner_[x]);
      // Recorded before the move, because ApplyShift() changes the owner and the chain ends that
      // are read here. For a shift, x is the moving vertex and y the end vertex it joins.
      Record({x, to, from, true, chains_[to].front() == y, chains_[from].front() == x});
      ApplyShift(y, x);
    } else {
      Record({x, y, 0, false, false, false});
      std::swap(chain_of_logical_[x], chain_of_logical_[y]);
      logical_of_chain_[chain_of_logical_[x]] = x;
      logical_of_chain_[chain_of_logical_[y]] = y;
    }
    realised_ = static_cast<std::size_t>(static_cast<std::int64_t>(realised_) + gain);
    // A strict comparison: moves between equally good layouts do not trigger an update of the best
    // copy.
    if (realised_ > best_realised_) KeepBest();
    if (realised_ == logical_.num_edges()) break;
  }
  // The walk may end on a worse layout than the best one, since losing moves are accepted too.
  if (realised_ < best_realised_) RestoreBest();
  best_chains_ = {};
  best_chain_of_logical_ = {};
  moves_ = {};
}

// ---- the best layout ------------------------------------------------------------------

void KingEmbeddingSearch::BeginBest() {
  best_chains_ = chains_;
  best_chain_of_logical_ = chain_of_logical_;
  best_realised_ = realised_;
  moves_.clear();
  moves_valid_ = true;
}

// Logs a move so that KeepBest() can replay it. Once the log is dropped, recording stops until
// KeepBest() makes a full copy and starts a new one.
void KingEmbeddingSearch::Record(const Move& move) {
  if (!moves_valid_) return;
  // Past the size of a copy, a copy at the next best is cheaper than the log.
  if (moves_.size() >= logical_.size() + kKingVertices) {
    moves_.clear();
    moves_valid_ = false;
    return;
  }
  moves_.push_back(move);
}

// Brings the best copy up to the current layout by replaying the moves made since the last best,
// which costs work in proportion to those moves rather than to the whole board.
void KingEmbeddingSearch::KeepBest() {
  if (moves_valid_) {
    for (const Move& m : moves_) {
      if (!m.shift) {
        std::swap(best_chain_of_logical_[m.x], best_chain_of_logical_[m.y]);
        continue;
      }
      // In a shift y is the receiving chain, while in a swap x and y are logical variables. The
      // recorded end flags make the replay edit the same ends as ApplyShift() did.
      auto& receiving = best_chains_[m.y];
      if (m.to_front) {
        receiving.insert(receiving.begin(), m.x);
      } else {
        receiving.push_back(m.x);
      }
      auto& losing = best_chains_[m.from];
      if (m.from_front) {
        losing.erase(losing.begin());
      } else {
        losing.pop_back();
      }
    }
  } else {
    best_chains_ = chains_;
    best_chain_of_logical_ = chain_of_logical_;
  }
  moves_.clear();
  moves_valid_ = true;
  best_realised_ = realised_;
}

// Only the chains and the assignment are saved; the inverse assignment, owners, contacts and
// realised count are derived again from them, in this order, as each step reads the earlier ones.
void KingEmbeddingSearch::RestoreBest() {
  chains_ = std::move(best_chains_);
  chain_of_logical_ = std::move(best_chain_of_logical_);
  for (std::uint32_t i = 0; i < chain_of_logical_.size(); ++i) logical_of_chain_[chain_of_logical_[i]] = i;
  std::fill(owner_.begin(), owner_.end(), -1);
  for (std::uint32_t k = 0; k < chains_.size(); ++k) {
    for (const std::uint32_t v : chains_[k]) owner_[v] = k;
  }
  RecountContacts();
  realised_ = CountRealised();
}

// Aims at an edge of a random variable e: c sits on a chain touching e's chain, b is a logical
// neighbour of e, and swapping them puts b next to e. Returns false when no usable pair turns up
// within kRedraws attempts. Nothing is moved here.
bool KingEmbeddingSearch::ProposeSwap(std::int32_t& gain, std::uint32_t& c, std::uint32_t& b) {
  const auto n = static_cast<std::uint32_t>(logical_.size());
  for (int attempt = 0; attempt < kRedraws; ++attempt) {
    const std::uint32_t e = Draw(n);
    const auto& logical_neighbours = logical_.Neighbours(e);
    if (logical_neighbours.empty()) continue;
    const auto& touching = contacts_[chain_of_logical_[e]];
    if (touching.empty()) continue;
    c = logical_of_chain_[touching[Draw(static_cast<std::uint32_t>(touching.size()))]];
    b = logical_neighbours[Draw(static_cast<std::uint32_t>(logical_neighbours.size()))];
    // b already touches e in this case, so there is nothing to swap.
    if (c == b) continue;
    // b takes c's chain (next to e) and c takes b's: the edges of c and b
    // to their other neighbours, weighed on both chains.
    const auto chain_b = static_cast<std::uint32_t>(chain_of_logical_[b]);
    const auto chain_c = static_cast<std::uint32_t>(chain_of_logical_[c]);
    const auto touches = [this](std::uint32_t chain, std::uint32_t w) {
      return int(Contacts(chain, static_cast<std::uint32_t>(chain_of_logical_[w])) != 0);
    };
    gain = 0;
    for (const std::uint32_t w : logical_.Neighbours(c)) {
      // An edge between c and b themselves is left out: the same two chains hold them after the
      // swap, so its contact does not change.
      if (w != b) gain += touches(chain_b, w) - touches(chain_c, w);
    }
    for (const std::uint32_t w : logical_.Neighbours(b)) {
      if (w != c) gain += touches(chain_c, w) - touches(chain_b, w);
    }
    return true;
  }
  return false;
}

// Picks an end vertex v of a random chain and a path neighbour o that ends another chain. Moving v
// across that boundary leaves both chains unbroken stretches of the path.
bool KingEmbeddingSearch::ProposeShift(std::int32_t& gain, std::uint32_t& v, std::uint32_t& o) {
  const auto n = static_cast<std::uint32_t>(logical_.size());
  std::vector<std::uint32_t> candidates;
  for (int attempt = 0; attempt < kRedraws; ++attempt) {
    const std::uint32_t g = Draw(n);
    const auto& chain = chains_[g];
    // A chain of one vertex would be left empty by giving it away.
    if (chain.size() < 2) continue;
    v = Draw(2) == 1 ? chain.front() : chain.back();
    candidates.clear();
    for (const std::uint32_t p : path_neighbours_[v]) {
      const std::int64_t owner = owner_[p];
      if (owner < 0 || owner == g) continue;
      const auto& other = chains_[owner];
      if (other.front() == p || other.back() == p) candidates.push_back(p);
    }
    if (candidates.empty()) continue;
    o = candidates[Draw(static_cast<std::uint32_t>(candidates.size()))];
    gain = ShiftGain(o, v);
    return true;
  }
  return false;
}

// Change in realised edges if v moves from its chain to the chain of o. The pair of those two
// chains needs no weighing: the boundary moves by one vertex and they still touch along the path.
std::int32_t KingEmbeddingSearch::ShiftGain(std::uint32_t o, std::uint32_t v) {
  const std::uint32_t stamp = EmbeddingRng()();
  const auto to = static_cast<std::uint32_t>(owner_[o]), from = static_cast<std::uint32_t>(owner_[v]);
  std::int32_t gain = 0;
  for (const std::uint32_t p : KingNeighbours(v)) {
    const std::int64_t owner = owner_[p];
    if (owner < 0 || owner == from || owner == to) continue;
    const auto x = static_cast<std::uint32_t>(owner);
    // A chain may own several neighbours of v but must be weighed once. Stamping it with this
    // call's number avoids clearing the array for each proposal.
    if (stamps_[x] == stamp) continue;
    stamps_[x] = stamp;
    if (Contacts(to, x) == 0 && LogicalEdge(to, x)) ++gain;
    // The old chain loses x just when v holds all of its contacts with x: with 2 contacts in total
    // and 2 at v the edge is lost, with 3 in total it survives.
    if (VertexContacts(v, x) == Contacts(from, x) && LogicalEdge(from, x)) --gain;
  }
  return gain;
}

// Moves v next to o and updates owners and contacts. It leaves realised_ to Run(), which adds the
// gain computed beforehand; o must be an end of its chain and v an end of its own.
void KingEmbeddingSearch::ApplyShift(std::uint32_t o, std::uint32_t v) {
  const auto to = static_cast<std::uint32_t>(owner_[o]), from = static_cast<std::uint32_t>(owner_[v]);
  auto& receiving = chains_[to];
  if (receiving.front() == o) {
    receiving.insert(receiving.begin(), v);
  } else {
    receiving.push_back(v);
  }
  auto& losing = chains_[from];
  if (losing.front() == v) {
    losing.erase(losing.begin());
  } else if (losing.back() == v) {
    losing.pop_back();
  }
  owner_[v] = to;
  for (const std::uint32_t d : KingNeighbours(v)) {
    const std::int64_t owner = owner_[d];
    if (owner < 0) continue;
    const auto x = static_cast<std::uint32_t>(owner);
    // A third chain trades one contact with the old chain for one with the new. A neighbour in the
    // old chain becomes a contact between the two, and a neighbour in the new chain stops being
    // one. With two neighbours in the old chain and one in the new, their count rises by 1.
    if (x != from && x != to) {
      RaiseContact(to, x);
      LowerContact(from, x);
    } else if (x == from) {
      RaiseContact(to, from);
    } else {
      LowerContact(from, to);
    }
  }
}

// ---- reading the layout ------------------------------------------------------------------

void KingEmbeddingSearch::BuildCouplerTable() {
  couplers_.clear();
  couplers_.reserve(logical_.num_edges() + logical_.size());
  for (std::uint32_t i = 0; i < kKingVertices; ++i) {
    if (owner_[i] < 0) continue;
    const auto x = static_cast<std::uint32_t>(owner_[i]);
    const std::uint32_t b = logical_of_chain_[x];
    // Vertices are visited in ascending order and try_emplace keeps the first entry, so a
    // variable's own entry is the smallest vertex of its chain.
    couplers_.try_emplace(std::uint64_t{b} << 32 | b, PhysicalPair{i, i});
    KingNeighbours around(i);
    // KingNeighbours is not in ascending order; sorting makes the chosen coupler the one with the
    // smallest j for this i.
    std::sort(around.vertex, around.vertex + around.count);
    for (const std::uint32_t j : around) {
      if (j <= i || owner_[j] < 0 || owner_[j] == x) continue;
      const std::uint32_t w = logical_of_chain_[owner_[j]];
      if (!logical_.HasEdge(b, w)) continue;
      // The smaller variable goes in the high half of the key, and the first vertex of the pair
      // belongs to it. With b = 7, w = 3, i = 100 and j = 101, the key holds (3, 7) and the pair
      // is (101, 100).
      const std::uint64_t key = std::uint64_t{std::min(b, w)} << 32 | std::max(b, w);
      couplers_.try_emplace(key, b < w ? PhysicalPair{i, j} : PhysicalPair{j, i});
    }
  }
  couplers_built_ = true;
}

// Returns a coupler whose first vertex lies in u's chain, turning the stored pair round when u >
// w. For u == w it gives the chain's own vertex twice. A logical edge whose chains do not touch
// returns false, while a pair that is no logical edge throws.
std::pair<bool, PhysicalPair> KingEmbeddingSearch::FindCoupler(std::uint32_t u, std::uint32_t w) {
  if (!couplers_built_) BuildCouplerTable();
  if (u == w) return {true, couplers_.at(std::uint64_t{u} << 32 | u)};
  if (!logical_.HasEdge(u, w)) throw std::invalid_argument("Input vertices are not adjacent");
  const auto it = couplers_.find(std::uint64_t{std::min(u, w)} << 32 | std::max(u, w));
  if (it == couplers_.end()) return {false, {kNoLogical, kNoLogical}};
  const PhysicalPair pair = it->second;
  return {true, u < w ? pair : PhysicalPair{pair.second, pair.first}};
}

// A path has one vertex per row, so members of a chain that are not consecutive lie at least two
// rows apart. The King edges found are therefore the path steps, and m vertices give m - 1 edges,
// a spanning tree.
std::vector<PhysicalPair> KingEmbeddingSearch::ChainEdges(std::uint32_t i) const {
  const std::uint64_t chain = chain_of_logical_[i];
  std::vector<PhysicalPair> edges;
  for (const std::uint32_t a : chains_[chain]) {
    for (const std::uint32_t b : KingNeighbours(a)) {
      if (b > a && owner_[b] == static_cast<std::int64_t>(chain)) edges.emplace_back(a, b);
    }
  }
  return edges;
}

// Recomputes the redundant tables from the chains and names the first mismatch; an empty string
// means that they agree. The chain count is tested first because the later loops index by it.
std::string KingEmbeddingSearch::Audit() const {
  const std::size_t n = logical_.size();
  if (chains_.size() != n) return "chain count";
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> counted(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto& chain = chains_[k];
    if (chain.empty()) return "empty chain " + std::to_string(k);
    for (std::size_t m = 0; m < chain.size(); ++m) {
      if (owner_[chain[m]] != k) return "owner of " + std::to_string(chain[m]);
      if (m > 0 && std::count(path_neighbours_[chain[m]].begin(), path_neighbours_[chain[m]].end(),
                              chain[m - 1]) == 0) {
        return "chain " + std::to_string(k) + " leaves its path";
      }
    }
  }
  std::size_t owned = 0;
  for (std::uint32_t v = 0; v < kKingVertices; ++v) owned += owner_[v] >= 0;
  std::size_t members = 0;
  for (const auto& chain : chains_) members += chain.size();
  // Members were matched with their owners above; equal totals then rule out a vertex that has an
  // owner but is in no chain.
  if (owned != members) return "owner table";
  for (std::uint32_t k = 0; k < n; ++k) {
    for (const std::uint32_t v : chains_[k]) {
      for (const std::uint32_t u : KingNeighbours(v)) {
        if (owner_[u] >= 0 && owner_[u] != k) {
          // Counts from k's side, so a King edge between k and another chain is counted once here
          // and once more in the other chain's own list.
          auto& list = counted[k];
          const auto other = static_cast<std::uint32_t>(owner_[u]);
          auto it = std::find_if(list.begin(), list.end(), [other](auto& e) { return e.first == other; });
          if (it == list.end()) {
            list.emplace_back(other, 1);
          } else {
            ++it->second;
          }
        }
      }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
    for (const std::uint32_t other : contacts_[k]) kept.emplace_back(other, Contacts(k, other));
    std::sort(kept.begin(), kept.end());
    std::sort(counted[k].begin(), counted[k].end());
    if (kept != counted[k]) return "contacts of chain " + std::to_string(k);
  }
  std::size_t realised = 0;
  for (std::uint32_t u = 0; u < n; ++u) {
    // A round trip through both arrays shows that no two variables share a chain.
    if (logical_of_chain_[chain_of_logical_[u]] != u) return "assignment";
    for (const std::uint32_t w : logical_.Neighbours(u)) {
      realised += u < w && Contacts(static_cast<std::uint32_t>(chain_of_logical_[u]),
                                    static_cast<std::uint32_t>(chain_of_logical_[w])) != 0;
    }
  }
  if (realised != realised_) return "realised " + std::to_string(realised_) + " != " + std::to_string(realised);
  return {};
}

}  // namespace libsorn::minor_embedding
