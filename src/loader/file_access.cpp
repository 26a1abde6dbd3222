#include "loader/file_access.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/blocking.hpp"
#include "core/interrupt.hpp"

namespace libsorn::loader {

namespace {

// Nothing tells of a reader's open of a FIFO: the open for writing is tried
// again at this interval.
constexpr int kReaderRetryMs = 10;

bool IsFifo(const std::string& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

OpenedFile OpenFile(const std::string& path, int flags) {
  for (;;) {
    // Error 0 without a file: the open is to be tried again.
    const OpenedFile got = utility::RunBlocking([&] {
      const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
      if (fd >= 0) return OpenedFile{fd, 0};
      const int error = errno;
      // A FIFO without a reader refuses a writer with ENXIO; so does a
      // socket or a device without a driver, for good.
      if (error == ENXIO && (flags & O_ACCMODE) != O_RDONLY && IsFifo(path)) {
        ::poll(nullptr, 0, kReaderRetryMs);
        return OpenedFile{-1, 0};
      }
      return OpenedFile{-1, error};
    });
    if (got.fd >= 0 || (got.error != 0 && got.error != EINTR)) return got;
    CheckInterrupt();
  }
}

int WaitReady(int fd, short events) noexcept {
  ::pollfd ready{fd, events, 0};
  const int count = ::poll(&ready, 1, kWaitSliceMs);
  return count > 0 ? 0 : count == 0 ? EAGAIN : errno;
}

FileSink::FileSink(const std::string& path)
    : buffer_(std::make_unique_for_overwrite<char[]>(kCapacity)),
      fd_(OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC).fd) {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) ::fcntl(fd_, F_SETFL, 0);
}

FileSink::~FileSink() {
  if (fd_ < 0) return;
  while (!failed_ && sent_ < held_) {
    const ::ssize_t got = ::write(fd_, buffer_.get() + sent_, held_ - sent_);
    if (got <= 0) break;
    sent_ += static_cast<std::size_t>(got);
  }
  ::close(fd_);
}

void FileSink::Spill(const char* bytes, std::size_t n) {
  Drain();
  if (n < kCapacity) {
    std::memcpy(buffer_.get(), bytes, n);
    held_ = n;
    return;
  }
  std::size_t done = 0;
  WriteOut(bytes, n, done);
}

void FileSink::Drain() {
  WriteOut(buffer_.get(), held_, sent_);
  held_ = sent_ = 0;
}

void FileSink::WriteOut(const char* bytes, std::size_t n, std::size_t& done) {
  while (done < n && !failed_) {
    const auto [written, error] = utility::RunBlocking([&] {
      const ::ssize_t got = ::write(fd_, bytes + done, n - done);
      const int error = got < 0 ? errno : 0;
      // Full: a wait for room (error 0 once there is).
      return std::pair{got, error == EAGAIN ? WaitReady(fd_, POLLOUT) : error};
    });
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0 || (error != 0 && error != EAGAIN && error != EINTR)) {
      failed_ = true;
    } else {
      CheckInterrupt();
    }
  }
}

bool FileSink::Finish() {
  Drain();
  const int fd = std::exchange(fd_, -1);
  const int closed = utility::RunBlocking([fd] { return ::close(fd) == 0 ? 0 : errno; });
  return !failed_ && (closed == 0 || closed == EINTR);
}

}  // namespace libsorn::loader
