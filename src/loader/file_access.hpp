#pragma once
// Opening and writing model files without the interpreter lock.
//
// A file of another kind than a regular one (a FIFO, a pipe, a terminal)
// may keep its caller waiting for as long as the program at its other end
// likes: the open of a FIFO for writing until a reader opens it, a read until
// a writer writes, a write until the reader has taken enough of what the
// pipe holds. So every file is opened with O_NONBLOCK (its kind is known
// only once it is open; a regular one is then used as a plain open gives
// it), the opens, reads and writes run without the interpreter lock, so that
// the program's other threads go on (the other end of a FIFO among them),
// and a wait runs in slices, between which Ctrl-C is checked, with the lock,
// which Python's signal handlers need.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace libsorn::loader {

// The longest a wait for a file runs without a Ctrl-C check.
inline constexpr int kWaitSliceMs = 100;

struct OpenedFile {
  int fd = -1;  // -1 when the open failed
  int error = 0;
};

// Opens `path` with `flags`, O_CLOEXEC and O_NONBLOCK, and where it creates
// the file, mode 0666 less the umask. A FIFO opened for writing that no
// reader holds open yet is waited for, until one does.
OpenedFile OpenFile(const std::string& path, int flags);

// Waits at most kWaitSliceMs for `fd` to be ready for `events` (POLLIN,
// POLLOUT): 0 when it is, EAGAIN when the slice passed first, otherwise the
// error of the wait. Called without the interpreter lock.
int WaitReady(int fd, short events) noexcept;

// The file a writer writes: its bytes are held here and written kCapacity
// at a time (larger pieces pass straight through). A write that finds a
// FIFO full waits for its reader to take bytes. The first write that fails
// ends the writing (Finish then says so); what the writer hands over after
// it is dropped.
class FileSink {
 public:
  // Creates the file, or empties it (see opened()).
  explicit FileSink(const std::string& path);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  // Without Finish (an exception ends the writer), what is held is written
  // as far as the file takes it at once: without a wait, and with the
  // interpreter lock, which a destructor cannot take back.
  ~FileSink();

  bool opened() const noexcept { return fd_ >= 0; }

  void Write(const char* bytes, std::size_t n) {
    if (n <= kCapacity - held_) [[likely]] {
      std::memcpy(buffer_.get() + held_, bytes, n);
      held_ += n;
    } else {
      Spill(bytes, n);
    }
  }
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  void Put(char c) { Write(&c, 1); }

  // Writes what is held and closes the file: false when a write or the
  // close failed.
  bool Finish();

 private:
  static constexpr std::size_t kCapacity = std::size_t{16} << 10;

  void Spill(const char* bytes, std::size_t n);
  // Writes what is held.
  void Drain();
  // Writes [bytes + done, bytes + n), waiting where the file is full;
  // `done` counts the bytes written, also where Ctrl-C ends the wait.
  void WriteOut(const char* bytes, std::size_t n, std::size_t& done);

  std::unique_ptr<char[]> buffer_;
  int fd_ = -1;
  bool failed_ = false;
  std::size_t held_ = 0;  // the bytes of buffer_ in use
  std::size_t sent_ = 0;  // the first of them not yet written
};

}  // namespace libsorn::loader
