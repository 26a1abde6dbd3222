#include "client/utility/polling.hpp"

#include <atomic>
#include <csignal>
#include <mutex>
#include <stdexcept>

namespace libsorn::utility {

namespace {

std::atomic<bool> interrupted_flag{false};
// Set when a Polling call has ended with "KeyboardInterrupt" while the flag
// was up: that SIGINT has reached its caller.
std::atomic<bool> interrupt_reported{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct InterruptState {
  std::mutex mutex;  // guards everything below
  int use_count = 0;
  bool installed = false;
  struct sigaction previous {};
  std::function<bool()> extra_check;
};

InterruptState& State() {
  static InterruptState state;
  return state;
}

}  // namespace

void HandleSigint(int) { interrupted_flag.store(true); }

bool InterruptFlagSet() noexcept { return interrupted_flag.load(); }

void SetInterruptCheck(std::function<bool()> check) {
  InterruptState& state = State();
  std::lock_guard lock(state.mutex);
  state.extra_check = std::move(check);
}

void detail::ThrowInterrupted() {
  if (interrupted_flag.load()) interrupt_reported.store(true);
  throw std::runtime_error("KeyboardInterrupt");
}

bool detail::Interrupted() {
  if (interrupted_flag.load()) return true;
  std::function<bool()> check;
  {
    InterruptState& state = State();
    std::lock_guard lock(state.mutex);
    check = state.extra_check;
  }
  return check && check();
}

SigintHandlerGuard::SigintHandlerGuard() {
  InterruptState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.use_count == 0) {
    // A process that ignores SIGINT (a script's background job, say, or a
    // program that asked for it) keeps ignoring it: Ctrl-C means nothing to
    // it, so the wait goes on.
    struct sigaction current {};
    const bool ignored = ::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    // sigaction rather than signal, so that the previous disposition comes
    // back with its flags and mask intact.
    struct sigaction action {};
    action.sa_handler = HandleSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    state.installed = !ignored && ::sigaction(SIGINT, &action, &state.previous) == 0;
  }
  ++state.use_count;
}

SigintHandlerGuard::~SigintHandlerGuard() {
  InterruptState& state = State();
  std::lock_guard lock(state.mutex);
  if (--state.use_count == 0) {
    if (state.installed) ::sigaction(SIGINT, &state.previous, nullptr);
    // Read after the handler is back, so that every SIGINT either set the
    // flag (seen here) or reaches the restored handler itself.
    const bool pending = interrupted_flag.exchange(false);
    const bool reported = interrupt_reported.exchange(false);
    if (state.installed && pending && !reported) std::raise(SIGINT);
    state.installed = false;
  }
}

}  // namespace libsorn::utility
