#pragma once
// Runs a long operation (a request sequence, a solver run, a job wait) on a
// worker thread while the calling thread waits in 100 ms slices and listens
// for Ctrl-C. The caller keeps the Python interpreter lock throughout, so
// Python's own SIGINT handling cannot act; a handler of our own sets a flag
// instead, and the wait gives up with std::runtime_error("KeyboardInterrupt").
//
// A Ctrl-C is never lost: one that lands while the operation finishes ends
// the call with "KeyboardInterrupt" all the same (the result is dropped),
// and one that lands after the last look, while the handler is being put
// back, is passed on to the restored handler.
//
// The worker is never killed. On an interrupt the operation is asked to stop
// (PollingOptions::cancel, e.g. HttpClient's canceller closes its socket),
// the worker is joined when it stops at once, and otherwise left to finish
// detached. It owns everything it touches (its closure), never Python.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace libsorn::utility {

// SIGINT handler installed while a Polling call runs: only sets the flag.
void HandleSigint(int signal_number);

// Whether SIGINT arrived since the first of the running Polling calls began.
bool InterruptFlagSet() noexcept;

// A further interrupt test, called on the waiting thread before each slice in
// addition to the flag (the bindings use it to look at Python's own signal
// state). An empty function removes it. Process-wide.
void SetInterruptCheck(std::function<bool()> check);

// Installs HandleSigint for SIGINT while at least one guard lives, and puts
// the previous disposition back when the last one ends (clearing the flag).
// A SIGINT that no Polling call reported is then raised again, for the
// restored handler. Where SIGINT is ignored, nothing is installed.
class SigintHandlerGuard {
 public:
  SigintHandlerGuard();
  ~SigintHandlerGuard();
  SigintHandlerGuard(const SigintHandlerGuard&) = delete;
  SigintHandlerGuard& operator=(const SigintHandlerGuard&) = delete;
};

struct PollingOptions {
  // Asks the running operation to stop; called on the waiting thread after
  // an interrupt. Must be thread-safe and must not block.
  std::function<void()> cancel;
  // How long to wait for the worker to stop after `cancel` before leaving it
  // detached.
  std::chrono::milliseconds grace{50};
};

namespace detail {
// True when the flag is set or the extra check says so.
bool Interrupted();
// Throws std::runtime_error("KeyboardInterrupt"), marking a pending SIGINT as
// reported so that the last guard does not raise it again.
[[noreturn]] void ThrowInterrupted();
inline constexpr std::chrono::milliseconds kSlice{100};
}  // namespace detail

// Runs func() on a new thread and returns its result, or rethrows what it
// threw; throws std::runtime_error("KeyboardInterrupt") when interrupted
// before the call returns, also when the result is ready by then. An
// interrupt that is already pending starts no worker at all.
template <class F>
std::invoke_result_t<F&> Polling(F func, PollingOptions options = {}) {
  using R = std::invoke_result_t<F&>;
  SigintHandlerGuard guard;
  if (detail::Interrupted()) detail::ThrowInterrupted();

  std::promise<R> promise;
  std::future<R> future = promise.get_future();
  std::thread worker(
      [func = std::move(func), promise = std::move(promise)]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            func();
            promise.set_value();
          } else {
            promise.set_value(func());
          }
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      });

  // Leaves no joinable thread behind on any way out, also when the interrupt
  // check itself throws.
  struct Abandon {
    std::thread& worker;
    std::future<R>& future;
    PollingOptions& options;
    ~Abandon() {
      if (!worker.joinable()) return;
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        worker.join();  // finished: nothing to stop
        return;
      }
      if (options.cancel) {
        try {
          options.cancel();
        } catch (...) {
        }
      }
      if (future.wait_for(options.grace) == std::future_status::ready) {
        worker.join();
      } else {
        worker.detach();
      }
    }
  } abandon{worker, future, options};

  // The last look comes after the worker has finished: a SIGINT that landed
  // while the reply arrived still ends the call.
  bool finished = false;
  while (!detail::Interrupted()) {
    if (finished) {
      worker.join();
      return future.get();
    }
    finished = future.wait_for(detail::kSlice) == std::future_status::ready;
  }
  detail::ThrowInterrupted();  // `abandon` stops the worker
}

}  // namespace libsorn::utility
