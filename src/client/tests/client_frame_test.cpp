#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include <gtest/gtest.h>

#include "client/client.hpp"

namespace libsorn::client {

// A client as the real ones are written: a timing record in seconds with its
// call operator in milliseconds, and a result with one extra.
struct SampleClient : IClient<SampleClient> {};
struct SampleError : ClientError {
  using ClientError::ClientError;
};

template <>
struct Timing<SampleClient> : TimingBase<Timing<SampleClient>> {
  double execution_time = 0.0;  // seconds
  double Milliseconds() const { return execution_time * 1000.0; }
};

template <>
struct ClientResult<SampleClient> : ClientResultBase<SampleClient> {
  bool finished = false;
};

namespace {

TEST(ClientFrame, ResultsHoldSolutionsTimingAndExtras) {
  ClientResult<SampleClient> result;
  ClientSolution<double> solution;
  solution.values = {0, 1, 1};
  solution.energy = std::nan("");
  solution.frequency = 3;
  result.solutions.push_back(solution);
  result.timing.execution_time = 1.9999;
  result.finished = true;

  const ClientResult<SampleClient> copy = result;
  EXPECT_EQ(copy.solutions.at(0).values, (std::vector<int>{0, 1, 1}));
  EXPECT_TRUE(std::isnan(copy.solutions[0].energy));
  EXPECT_DOUBLE_EQ(copy.timing(), 1999.9);
  EXPECT_EQ(static_cast<std::int64_t>(copy.timing()), 1999);
  EXPECT_TRUE(copy.finished);
  static_assert(std::is_empty_v<IClient<SampleClient>>);
}

TEST(ClientFrame, ClientErrorsAreRuntimeErrorsWithTheirMessage) {
  try {
    throw SampleError("service unavailable");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "service unavailable");
  }
}

}  // namespace
}  // namespace libsorn::client
