#pragma once
// Opening model files and waiting for them without the interpreter lock.
//
// A file of another kind than a regular one (a FIFO, a pipe, a terminal)
// may keep its caller waiting for as long as the program at its other end
// likes: a read of a FIFO until a writer writes. So every file is opened
// with O_NONBLOCK (its kind is known only once it is open; a regular one is
// then used as a plain open gives it), the opens and reads run without the
// interpreter lock, so that the program's other threads go on (the other
// end of a FIFO among them), and a wait runs in slices, between which
// Ctrl-C is checked, with the lock, which Python's signal handlers need.

#include <string>

namespace libsorn::loader {

// The longest a wait for a file runs without a Ctrl-C check.
inline constexpr int kWaitSliceMs = 100;

struct OpenedFile {
  int fd = -1;  // -1 when the open failed
  int error = 0;
};

// Opens `path` with `flags`, O_CLOEXEC and O_NONBLOCK.
OpenedFile OpenFile(const std::string& path, int flags);

// Waits at most kWaitSliceMs for `fd` to be ready for `events` (POLLIN):
// 0 when it is, EAGAIN when the slice passed first, otherwise the
// error of the wait. Called without the interpreter lock.
int WaitReady(int fd, short events) noexcept;

}  // namespace libsorn::loader
