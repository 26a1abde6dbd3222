#pragma once
// The bytes of a model file, read without the interpreter lock.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "core/blocking.hpp"
#include "core/interrupt.hpp"
#include "loader/file_access.hpp"

namespace libsorn::loader {

// A file's bytes, in memory of the reader's own. Not a mapping of the file:
// a file that shrinks while it is mapped (another process, or Python code run
// by a Ctrl-C poll, truncates it) ends the process with SIGBUS at the next
// read of a page past its new end; read, a file that shrinks ends where it
// then ends.
//
// How far a file is read: a regular file up to the size it has when it is
// opened, as its reader asks for the bytes (ReadOn: the LP parse as it comes
// to them, kReadAhead ahead; the QPLIB reader all of them before it starts);
// any other file (a FIFO, a pipe, a terminal) and a regular one whose size
// reads 0 (a /proc file) to its end, whole, before the parse starts.
//
// The memory is an anonymous mapping, address space for every byte read, of
// which only the part the parse has not passed is held: the pages it has
// passed come back here (TakeBack, from PassedPages) and are moved, page
// tables and all, to where the next bytes are read. The same megabyte or
// so, warm in the caches, then holds the whole file in turn, and reading on
// costs neither page faults nor zeroed pages. Once the file has been read,
// passed pages go back to the system.
//
// The parse may move back to bytes whose pages have gone (a rule that fails
// gives back what it matched, a run of blank lines or a whole row): those of
// a regular file are then read again (Refill), which is why it stays open
// until the parse ends. Any other file cannot be read again, and its pages
// are kept.
//
// The open and the reads run without the interpreter lock, so that the
// program's other threads go on, a writer of a FIFO that opens it after the
// load did among them. A FIFO is opened without waiting for a writer and
// then waited for in slices of kWaitSliceMs, between which Ctrl-C is
// checked (with the lock, which Python's signal handlers need; see
// file_access.hpp).
class FileBytes {
 public:
  // The pages move in units of kUnit bytes from data(), so that a unit never
  // straddles two of the mappings that the moves leave behind.
  static constexpr std::size_t kUnit = std::size_t{256} << 10;

  explicit FileBytes(const std::string& path) : path_(path) {
    try {
      Open();
      struct stat st {};
      if (::fstat(fd_, &st) != 0) Fail("fstat() failed");
      const bool regular = S_ISREG(st.st_mode);
      // A regular file is read as a plain open would (see Open).
      if (regular) ::fcntl(fd_, F_SETFL, 0);
      if (regular && st.st_size > 0) {
        capacity_ = static_cast<std::size_t>(st.st_size);
        rereadable_ = true;
        Map(capacity_);
      } else {
        ReadToEnd(/*wait=*/!regular);
      }
    } catch (...) {
      Close();
      Unmap();
      throw;
    }
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    Close();
    Unmap();
  }

  const char* data() const noexcept { return data_; }
  // The bytes read so far: data() to data() + size().
  std::size_t size() const noexcept { return size_; }
  // Whether bytes given back can be read again (Refill).
  bool rereadable() const noexcept { return rereadable_; }

  // Reads on until `wanted` bytes are held (kReadAhead more at least) or the
  // file ends; false when nothing more could be read. It throws nothing, so
  // that the rules that call it stay as small as over memory: a failed read
  // ends the bytes there, and ThrowIfFailed raises it once the parse has
  // stopped.
  bool ReadOn(std::size_t wanted) noexcept {
    const std::size_t before = size_;
    wanted = std::min(std::max(wanted, size_ + kReadAhead), capacity_);
    if (ended_ || size_ >= wanted) return false;
    Back(wanted);
    try {
      const ReadResult last = utility::RunBlocking([&] {
        ReadResult got{};
        while (size_ < wanted) {
          got = ReadSome(data_ + size_, wanted - size_, /*wait=*/false);
          if (got.bytes > 0) {
            size_ += static_cast<std::size_t>(got.bytes);
          } else if (got.bytes == 0 || got.error != EINTR) {
            break;
          }
        }
        return got;
      });
      if (last.bytes < 0) read_error_ = last.error;
      if (size_ < wanted) End();
    } catch (...) {
      failure_ = std::current_exception();
      End();
    }
    if (size_ == capacity_) End();
    return size_ > before;
  }
  void ThrowIfFailed() const {
    if (failure_) std::rethrow_exception(failure_);
    if (read_error_ != 0) Throw("read() failed", read_error_);
  }

  // [from, from + n), whole units, the parse has passed: kept for the bytes
  // read next, or given back once the file has been read. They come in the
  // order of the file.
  void TakeBack(const char* from, std::size_t n) noexcept {
    char* const at = const_cast<char*>(from);
    if (ended_ || !move_) {
      ::madvise(at, n, MADV_DONTNEED);
      return;
    }
    if (spare_ == spare_end_) spare_ = at;
    spare_end_ = at + n;
  }

  // [from, to), given back (TakeBack) and rereadable(), holds the file's
  // bytes again, read anew. Like ReadOn it throws nothing: a failure is
  // raised by ThrowIfFailed.
  void Refill(const char* from, const char* to) noexcept {
    char* const at = const_cast<char*>(from);
    // None of these pages may move any more; those that have are read into.
    if (spare_end_ > at) spare_end_ = std::max(spare_, at);
    auto offset = static_cast<std::size_t>(at - data_);
    const auto end = static_cast<std::size_t>(to - data_);
    try {
      const ReadResult last = utility::RunBlocking([&] {
        ReadResult got{};
        while (offset < end) {
          got.bytes = ::pread(fd_, data_ + offset, end - offset, static_cast<::off_t>(offset));
          got.error = got.bytes < 0 ? errno : 0;
          if (got.bytes > 0) {
            offset += static_cast<std::size_t>(got.bytes);
          } else if (got.bytes == 0 || got.error != EINTR) {
            break;
          }
        }
        return got;
      });
      if (offset < end && last.bytes < 0) {
        if (read_error_ == 0) read_error_ = last.error;
      } else if (offset < end) {
        throw std::runtime_error("the file " + path_ + " became shorter while it was read");
      }
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
    }
  }

 private:
  static constexpr std::size_t kReadAhead = std::size_t{256} << 10;
  static constexpr std::size_t kJoin = std::size_t{8} << 20;

  struct ReadResult {
    ::ssize_t bytes = 0;
    int error = 0;
  };

  // Without O_NONBLOCK, the open of a FIFO would wait for a writer, with no
  // way to answer Ctrl-C.
  void Open() {
    const OpenedFile file = OpenFile(path_, O_RDONLY);
    fd_ = file.fd;
    if (fd_ < 0) Throw("open() failed", file.error);
  }

  // Address space for `bytes` bytes, whole units; untouched, it costs no
  // memory.
  void Map(std::size_t bytes) {
    const std::size_t length = (bytes + kUnit - 1) / kUnit * kUnit;
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(at);
    mapped_ = length;
    backed_ = joined_ = data_;
    spare_ = spare_end_ = data_;
  }
  void Unmap() noexcept {
    if (data_ != nullptr) ::munmap(data_, mapped_);
    data_ = nullptr;
  }

  // The whole file, before the parse: its memory grows as it fills (its
  // pages move with it; nothing points into it yet).
  void ReadToEnd(bool wait) {
    Map(kReadAhead);
    for (;;) {
      if (size_ == mapped_) {
        void* at = ::mremap(data_, mapped_, 2 * mapped_, MREMAP_MAYMOVE);
        if (at == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(at);
        mapped_ *= 2;
      }
      const ReadResult got =
          utility::RunBlocking([&] { return ReadSome(data_ + size_, mapped_ - size_, wait); });
      if (got.bytes == 0) break;
      if (got.bytes > 0) size_ += static_cast<std::size_t>(got.bytes);
      if (got.bytes < 0 && got.error != EINTR && got.error != EAGAIN) Throw("read() failed", got.error);
      CheckInterrupt();
    }
    capacity_ = size_;
    End();
  }

  // One read into [to, to + n); where `wait`, after a wait of at most
  // kWaitSliceMs for bytes or the end (EAGAIN when there are none yet).
  // Called without the interpreter lock.
  ReadResult ReadSome(char* to, std::size_t n, bool wait) const noexcept {
    if (wait) {
      if (const int error = WaitReady(fd_, POLLIN)) return {-1, error};
    }
    const ::ssize_t got = ::read(fd_, to, n);
    return {got, got < 0 ? errno : 0};
  }

  // Gives the units below data() + `wanted` that hold no bytes yet the pages
  // of passed ones, while there are any.
  void Back(std::size_t wanted) noexcept {
    while (backed_ < data_ + wanted) {
      if (spare_ != spare_end_) {
        // The range the pages leave stays mapped, as fresh pages (zeros).
        void* moved = ::mremap(spare_, kUnit, kUnit, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, backed_);
        if (moved != MAP_FAILED) {
          spare_ += kUnit;
        } else {
          move_ = false;  // a system without such moves: fresh pages
          GiveBackSpare();
        }
      }
      backed_ += kUnit;
    }
    // The moves cut the mapping into pieces, which would pile up by the
    // thousand over a long file (the system allows some 65,000 a process):
    // the ranges the pages have left, where nothing is read any more, are
    // mapped afresh in one.
    if (spare_ - joined_ >= static_cast<std::ptrdiff_t>(kJoin)) {
      ::mmap(joined_, static_cast<std::size_t>(spare_ - joined_), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
      joined_ = spare_;
    }
  }
  void GiveBackSpare() noexcept {
    if (spare_ != spare_end_) ::madvise(spare_, static_cast<std::size_t>(spare_end_ - spare_), MADV_DONTNEED);
    spare_ = spare_end_;
  }

  // Nothing more will be read on; a rereadable file stays open for Refill.
  void End() noexcept {
    ended_ = true;
    if (!rereadable_) Close();
    GiveBackSpare();
  }

  [[noreturn]] void Fail(const char* step) const { Throw(step, errno); }
  [[noreturn]] void Throw(const char* step, int error) const {
    throw std::filesystem::filesystem_error(step, path_, std::error_code(error, std::system_category()));
  }
  void Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const std::string& path_;
  int fd_ = -1;
  char* data_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t capacity_ = 0;  // the bytes the file is read up to
  std::size_t size_ = 0;
  char* backed_ = nullptr;  // the units below hold bytes or are about to
  char* spare_ = nullptr;   // passed units to move: spare_ to spare_end_
  char* spare_end_ = nullptr;
  char* joined_ = nullptr;  // the ranges below, pages moved out, are one mapping
  bool move_ = true;
  bool rereadable_ = false;
  bool ended_ = false;
  int read_error_ = 0;
  std::exception_ptr failure_;
};

}  // namespace libsorn::loader
