#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "client/utility/polling.hpp"

namespace utility = libsorn::utility;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> host_handler_calls{0};
void HostHandler(int) { ++host_handler_calls; }

using Handler = void (*)(int);

Handler CurrentSigintHandler() {
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  return action.sa_handler;
}

// Installs a handler of the "host" (as Python would have one) for the test.
class PollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_handler_calls = 0;
    struct sigaction action {};
    action.sa_handler = HostHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &action, &saved_), 0);
  }
  void TearDown() override {
    utility::SetInterruptCheck({});
    sigaction(SIGINT, &saved_, nullptr);
  }
  struct sigaction saved_ {};
};

// A worker that waits until it is told to stop, as a cooperative operation.
struct StopToken {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
};

auto WaitUntilStopped(std::shared_ptr<StopToken> token,
                      std::chrono::milliseconds limit = 10s) {
  return [token, limit] {
    const auto end = Clock::now() + limit;
    while (!token->stop && Clock::now() < end) std::this_thread::sleep_for(5ms);
    token->finished = true;
    return std::string("stopped");
  };
}

TEST_F(PollingTest, ReturnsTheResultAndRestoresTheHostHandler) {
  Handler during = nullptr;
  const int value = utility::Polling([&during] {
    during = CurrentSigintHandler();
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(during, &utility::HandleSigint);
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
}

TEST_F(PollingTest, PassesTheWorkersExceptionOnUnchanged) {
  try {
    utility::Polling([]() -> int { throw std::invalid_argument("bad value"); });
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "bad value");
  }
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
}

// The three ways an interrupt reaches a waiting Polling: the handler called
// from another thread, SIGINT raised in another thread, and SIGINT sent to
// the whole process.
enum class Interrupt { kHandlerCall, kRaiseInThread, kKillProcess };

std::string InterruptName(const ::testing::TestParamInfo<Interrupt>& info) {
  switch (info.param) {
    case Interrupt::kHandlerCall: return "HandlerCall";
    case Interrupt::kRaiseInThread: return "RaiseInThread";
    case Interrupt::kKillProcess: return "KillProcess";
  }
  return "";
}

class PollingInterrupt : public PollingTest,
                         public ::testing::WithParamInterface<Interrupt> {};

TEST_P(PollingInterrupt, StopsTheWaitWithKeyboardInterruptAndStopsTheWorker) {
  auto token = std::make_shared<StopToken>();
  std::atomic<bool> cancel_called{false};
  std::thread interrupter([] {
    std::this_thread::sleep_for(150ms);
    switch (GetParam()) {
      case Interrupt::kHandlerCall: utility::HandleSigint(SIGINT); break;
      case Interrupt::kRaiseInThread: std::raise(SIGINT); break;
      case Interrupt::kKillProcess: kill(getpid(), SIGINT); break;
    }
  });
  const auto start = Clock::now();
  try {
    utility::PollingOptions options;
    options.cancel = [token, &cancel_called] {
      cancel_called = true;
      token->stop = true;
    };
    utility::Polling(WaitUntilStopped(token), options);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "KeyboardInterrupt");
  }
  const auto waited = Clock::now() - start;
  interrupter.join();
  EXPECT_LT(waited, 150ms + 200ms);
  EXPECT_TRUE(cancel_called);
  EXPECT_TRUE(token->finished);  // stopped within the grace and joined
  EXPECT_EQ(host_handler_calls, 0);
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
  EXPECT_FALSE(utility::InterruptFlagSet());
  EXPECT_EQ(utility::Polling([] { return 7; }), 7);  // the flag was cleared
}

INSTANTIATE_TEST_SUITE_P(All, PollingInterrupt,
                         ::testing::Values(Interrupt::kHandlerCall,
                                           Interrupt::kRaiseInThread,
                                           Interrupt::kKillProcess),
                         InterruptName);

TEST_F(PollingTest, AWorkerThatIgnoresTheStopIsLeftToFinishOnItsOwn) {
  auto token = std::make_shared<StopToken>();
  std::thread interrupter([] {
    std::this_thread::sleep_for(100ms);
    utility::HandleSigint(SIGINT);
  });
  const auto start = Clock::now();
  EXPECT_THROW(utility::Polling(WaitUntilStopped(token, 1s)), std::runtime_error);
  EXPECT_LT(Clock::now() - start, 400ms);
  interrupter.join();
  EXPECT_FALSE(token->finished);
  // The detached worker still owns its closure and ends by itself.
  const auto end = Clock::now() + 3s;
  while (!token->finished && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(token->finished);
}

TEST_F(PollingTest, OneInterruptStopsConcurrentCallsAndTheHandlerIsRestoredOnce) {
  auto first = std::make_shared<StopToken>();
  auto second = std::make_shared<StopToken>();
  std::atomic<int> interrupted{0};
  auto run = [&interrupted](std::shared_ptr<StopToken> token) {
    utility::PollingOptions options;
    options.cancel = [token] { token->stop = true; };
    try {
      utility::Polling(WaitUntilStopped(token), options);
    } catch (const std::runtime_error&) {
      ++interrupted;
    }
  };
  std::thread a(run, first), b(run, second);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(CurrentSigintHandler(), &utility::HandleSigint);
  utility::HandleSigint(SIGINT);
  a.join();
  b.join();
  EXPECT_EQ(interrupted, 2);
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
}

// Ctrl-C while the worker is about to finish: the result is ready before the
// wait's next look, and the call still ends as interrupted.
TEST_F(PollingTest, AnInterruptWhileTheWorkerFinishesIsNotLost) {
  std::atomic<bool> cancel_called{false};
  utility::PollingOptions options;
  options.cancel = [&cancel_called] { cancel_called = true; };
  try {
    utility::Polling(
        [] {
          std::this_thread::sleep_for(10ms);
          kill(getpid(), SIGINT);
          std::this_thread::sleep_for(30ms);  // the reply comes after the signal
          return 1;
        },
        options);
    ADD_FAILURE() << "the interrupt was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "KeyboardInterrupt");
  }
  EXPECT_FALSE(cancel_called);  // nothing left to stop
  EXPECT_EQ(host_handler_calls, 0);  // reported once, not raised again
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
  EXPECT_EQ(utility::Polling([] { return 7; }), 7);
}

TEST_F(PollingTest, APendingInterruptStartsNoWorker) {
  utility::SetInterruptCheck([] { return true; });
  std::atomic<bool> ran{false};
  EXPECT_THROW(utility::Polling([&ran] { ran = true; }), std::runtime_error);
  EXPECT_FALSE(ran);
}

// A SIGINT that arrives once the wait has looked for the last time goes to
// the handler put back, not nowhere.
TEST_F(PollingTest, AnUnreportedInterruptReachesTheRestoredHandler) {
  {
    utility::SigintHandlerGuard guard;
    kill(getpid(), SIGINT);
    EXPECT_TRUE(utility::InterruptFlagSet());
    EXPECT_EQ(host_handler_calls, 0);
  }
  EXPECT_EQ(host_handler_calls, 1);
  EXPECT_FALSE(utility::InterruptFlagSet());
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
}

TEST_F(PollingTest, TheExtraInterruptCheckEndsTheWaitToo) {
  auto token = std::make_shared<StopToken>();
  std::atomic<int> checks{0};
  utility::SetInterruptCheck([&checks] { return ++checks >= 3; });
  utility::PollingOptions options;
  options.cancel = [token] { token->stop = true; };
  EXPECT_THROW(utility::Polling(WaitUntilStopped(token), options),
               std::runtime_error);
  EXPECT_EQ(checks, 3);
}

}  // namespace
