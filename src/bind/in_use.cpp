#include "bind/in_use.hpp"

#include <stdexcept>
#include <vector>

namespace libsorn::bind {

namespace {

struct Mark {
  std::uintptr_t first;
  std::uintptr_t last;  // one past the end
  std::uint64_t serial;
  const void* thread;    // null for a standing mark: nobody's own
  const char* refusal;   // a standing mark's own sentence, or null
};

// Guarded by the interpreter lock, like every call that makes or reads them.
std::vector<Mark> g_marks;
std::uint64_t g_next_serial = 1;
void (*g_release_hook)() noexcept = nullptr;

const void* ThisThread() noexcept {
  static thread_local const char tag = 0;
  return &tag;
}

// A mark of `thread` over [first, first + bytes).
[[gnu::always_inline]] inline std::uint64_t AddMark(const void* first, std::size_t bytes, const void* thread,
                                                    const char* refusal) {
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  g_marks.push_back({begin, begin + bytes, g_next_serial, thread, refusal});
  return g_next_serial++;
}

// The own sentence of a standing mark over [first, first + bytes), or null.
const char* RefusalOf(const void* first, std::size_t bytes) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  const auto end = begin + (bytes == 0 ? 1 : bytes);
  for (const Mark& m : g_marks) {
    if (m.refusal != nullptr && m.first < end && begin < m.last) return m.refusal;
  }
  return nullptr;
}

}  // namespace

InUse::InUse(const void* first, std::size_t bytes)
    : serial_(AddMark(first, bytes, ThisThread(), nullptr)) {}

InUse InUse::Standing(const void* first, std::size_t bytes, const char* refusal) {
  InUse mark;
  mark.serial_ = AddMark(first, bytes, nullptr, refusal);
  return mark;
}

InUse& InUse::operator=(InUse&& other) noexcept {
  if (this != &other) {
    Release();
    serial_ = other.serial_;
    other.serial_ = 0;
  }
  return *this;
}

void InUse::Release() noexcept {
  if (serial_ == 0) return;
  // Marks mostly go in the reverse order of their making.
  for (auto it = g_marks.end(); it != g_marks.begin();) {
    --it;
    if (it->serial == serial_) {
      g_marks.erase(it);
      break;
    }
  }
  serial_ = 0;
  if (g_release_hook != nullptr) g_release_hook();
}

std::uint64_t NextMarkSerial() noexcept { return g_next_serial; }

std::string InUseMessage(const char* what) {
  return std::string("cannot change the ") + what + " while a call that reads it is in progress";
}

void SetReleaseHook(void (*hook)() noexcept) noexcept { g_release_hook = hook; }

bool MarkedByOthers(const void* first, std::size_t bytes, std::uint64_t own_since) noexcept {
  if (g_marks.empty()) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  const auto end = begin + (bytes == 0 ? 1 : bytes);
  const void* thread = ThisThread();
  for (const Mark& m : g_marks) {
    if (m.last <= begin || end <= m.first) continue;
    if (m.thread == thread && m.serial >= own_since) continue;
    return true;
  }
  return false;
}

void RefuseWhileInUse(const void* first, std::size_t bytes, const char* what, std::uint64_t own_since) {
  if (!MarkedByOthers(first, bytes, own_since)) return;
  const char* refusal = RefusalOf(first, bytes);
  throw std::runtime_error(refusal != nullptr ? std::string(refusal) : InUseMessage(what));
}

}  // namespace libsorn::bind
