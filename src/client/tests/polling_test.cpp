#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "client/utility/polling.hpp"
#include "wait_until.hpp"

namespace utility = libsorn::utility;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tessary_test::WaitUntil;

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
// It says when it runs, so that an interrupt can be sent while a Polling call
// waits for it instead of after a sleep that a busy machine may outlast; its
// limit outlasts any test, so that only the stop ends it.
struct StopToken {
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
};

auto WaitUntilStopped(std::shared_ptr<StopToken> token) {
  return [token] {
    token->running = true;
    const auto end = Clock::now() + 10min;
    while (!token->stop && Clock::now() < end) std::this_thread::sleep_for(5ms);
    token->finished = true;
    return std::string("stopped");
  };
}

// Time for a stopped worker to end that a busy machine keeps, far below the
// worker's limit.
constexpr std::chrono::milliseconds kAmpleGrace = 10s;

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
  std::thread interrupter([token] {
    EXPECT_TRUE(WaitUntil([&token] { return token->running.load(); }));
    switch (GetParam()) {
      case Interrupt::kHandlerCall: utility::HandleSigint(SIGINT); break;
      case Interrupt::kRaiseInThread: std::raise(SIGINT); break;
      case Interrupt::kKillProcess: kill(getpid(), SIGINT); break;
    }
  });
  try {
    utility::PollingOptions options;
    options.cancel = [token, &cancel_called] {
      cancel_called = true;
      token->stop = true;
    };
    options.grace = kAmpleGrace;
    utility::Polling(WaitUntilStopped(token), options);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "KeyboardInterrupt");
  }
  interrupter.join();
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
  std::thread interrupter([token] {
    EXPECT_TRUE(WaitUntil([&token] { return token->running.load(); }));
    utility::HandleSigint(SIGINT);
  });
  // No cancel: nothing but the test's own stop below ends the worker.
  EXPECT_THROW(utility::Polling(WaitUntilStopped(token)), std::runtime_error);
  interrupter.join();
  EXPECT_FALSE(token->finished);
  // The detached worker still owns its closure and ends by itself.
  token->stop = true;
  EXPECT_TRUE(WaitUntil([&token] { return token->finished.load(); }));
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
  // Both calls wait once both workers run.
  EXPECT_TRUE(WaitUntil([&] { return first->running && second->running; }));
  EXPECT_EQ(CurrentSigintHandler(), &utility::HandleSigint);
  utility::HandleSigint(SIGINT);
  a.join();
  b.join();
  EXPECT_EQ(interrupted, 2);
  EXPECT_EQ(CurrentSigintHandler(), &HostHandler);
}

// Ctrl-C while the worker is about to finish: the signal lands and the result
// is ready between two looks of the wait, and the call still ends as
// interrupted. The wait's first look in its loop (the extra check's second
// call) lets the worker go and returns only once the worker's closure is gone,
// which is after its result was handed over; so both come before the next
// look whatever the machine's speed.
TEST_F(PollingTest, AnInterruptWhileTheWorkerFinishesIsNotLost) {
  struct Handover {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false, gone = false;
  };
  auto handover = std::make_shared<Handover>();
  // Its deleter runs when the worker's copy, the last one, ends.
  std::shared_ptr<void> closure(nullptr, [handover](void*) {
    std::lock_guard lock(handover->mutex);
    handover->gone = true;
    handover->changed.notify_all();
  });
  int looks = 0;
  utility::SetInterruptCheck([&looks, handover] {
    if (++looks == 2) {
      std::unique_lock lock(handover->mutex);
      handover->go = true;
      handover->changed.notify_all();
      handover->changed.wait(lock, [&] { return handover->gone; });
    }
    return false;
  });
  std::atomic<bool> cancel_called{false};
  utility::PollingOptions options;
  options.cancel = [&cancel_called] { cancel_called = true; };
  try {
    utility::Polling(
        [handover, closure = std::move(closure)] {
          std::unique_lock lock(handover->mutex);
          handover->changed.wait(lock, [&] { return handover->go; });
          kill(getpid(), SIGINT);  // the reply comes after the signal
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
